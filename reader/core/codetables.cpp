/*
 * Turns the codes a reader works with into Chinese text: result codes into messages, and the
 * record's sex and nation codes into the words that drawCardImg paints on the card image. Results
 * and sex are looked up directly on each call. Nations go through a map shared by all readers in
 * the process, which the first getNationDesc call fills from a constant array.
 */
#include "vr7400reader.h"

#include <QMap>

namespace {
struct CodeMessage {
    int code;
    const char* message;
};

// Result codes of every reader operation; the lower ones double as the
// security module's status bytes. Every code vr7400api.h names has its
// message here, and only here.
constexpr CodeMessage ResultCodes[] = {
    {0, "成功"},
    {1, "端口打开失败"},
    {2, "接收超时"},
    {3, "数据传输错误"},
    {6, "wlt数据解码失败"},
    {7, "连接服务器失败"},
    {8, "参数错误"},
    {9, "打开文件失败"},
    {16, "检验和错误"},
    {17, "数据的长度错"},
    {33, "命令错误"},
    {36, "无法识别的错误"},
    {51, "信息验证失败"},
    {63, "缓冲区长度不足"},
    {64, "错误的卡"},
    {65, "读卡失败"},
    {71, "取随机数失败"},
    {105, "远程获取samv失败"},
    {117, "读取flash中身份证记录失败"},
    {118, "flash中身份证记录已读完"},
    {128, "找卡失败-身份证未放置或已读取"},
    {129, "选取居民身份证失败"},
    {144, "操作成功"},
    {145, "居民身份证中无此项内容"},
    {160, "合成证件图像失败或读卡正在进行"},
    {161, "端口已打开"},
    {162, "解密失败"},
    {163, "不支持的设备"},
    {177, "预读取错误"},
    {178, "登录服务器失败"},
    {179, "信号量错误"},
    {180, "状态错误"},
};

// The code is text because its leading zero counts: "01" is found, "1" is not.
struct CodeName {
    const char* code;
    const char* name;
};

// Codes have gaps (58, 61 to 97), and 57 and 99 share one name, so a name does not always lead
// back to one code.
constexpr CodeName Nations[] = {
    {"01", "汉"},       {"02", "蒙古"},   {"03", "回"},       {"04", "藏"},
    {"05", "维吾尔"},   {"06", "苗"},     {"07", "彝"},       {"08", "壮"},
    {"09", "布依"},     {"10", "朝鲜"},   {"11", "满"},       {"12", "侗"},
    {"13", "瑶"},       {"14", "白"},     {"15", "土家"},     {"16", "哈尼"},
    {"17", "哈萨克"},   {"18", "傣"},     {"19", "黎"},       {"20", "傈僳"},
    {"21", "佤"},       {"22", "畲"},     {"23", "高山"},     {"24", "拉祜"},
    {"25", "水"},       {"26", "东乡"},   {"27", "纳西"},     {"28", "景颇"},
    {"29", "柯尔克孜"}, {"30", "土"},     {"31", "达斡尔"},   {"32", "仫佬"},
    {"33", "羌"},       {"34", "布朗"},   {"35", "撒拉"},     {"36", "毛南"},
    {"37", "仡佬"},     {"38", "锡伯"},   {"39", "阿昌"},     {"40", "普米"},
    {"41", "塔吉克"},   {"42", "怒"},     {"43", "乌孜别克"}, {"44", "俄罗斯"},
    {"45", "鄂温克"},   {"46", "德昂"},   {"47", "保安"},     {"48", "裕固"},
    {"49", "京"},       {"50", "塔塔尔"}, {"51", "独龙"},     {"52", "鄂伦春"},
    {"53", "赫哲"},     {"54", "门巴"},   {"55", "珞巴"},     {"56", "基诺"},
    {"57", "其它"},     {"59", "穿青人"}, {"60", "家人"},     {"98", "外国人入籍"},
    {"99", "其它"},
};

QMap<QString, QString>& nationTable() {
    static QMap<QString, QString> table;
    return table;
}
} // namespace

QString VR7400Reader::errorCodeDecription(int code) {
    for (const CodeMessage& entry : ResultCodes) {
        if (entry.code == code)
            return QString::fromUtf8(entry.message);
    }
    // A code without an entry still shows its number: 4 gives "未定义错误：4".
    return QString::fromUtf8("未定义错误：%1").arg(code);
}

QString VR7400Reader::getSexDesc() {
    if (sex == QLatin1String("1"))
        return QString::fromUtf8("男");
    if (sex == QLatin1String("2"))
        return QString::fromUtf8("女");
    // Reached by an empty code as well as by any value other than "1" or "2".
    return QString::fromUtf8("未知");
}

// Adds to the caller's table without clearing it; an entry already under the same code is
// replaced.
void VR7400Reader::initNationDescription(QMap<QString, QString>* table) {
    for (const CodeName& entry : Nations)
        table->insert(QString::fromLatin1(entry.code), QString::fromUtf8(entry.name));
}

QString VR7400Reader::getNationDesc() {
    QMap<QString, QString>& table = nationTable();
    if (table.isEmpty())
        initNationDescription(&table);
    // With no nation code, nationDesc keeps its current value; a code missing from the table, such
    // as "58", sets it to an empty string.
    if (!nation.isEmpty())
        nationDesc = table.value(nation);
    return nationDesc;
}
