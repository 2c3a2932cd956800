// Tests CardProbe under wine the way a tester uses it. Run as
//   cardprobe_driver.exe <group> [marker folder]
// in the prefix where CardProbe.exe and the NVCA_IDCard stand-in live (the
// driver's own folder). Each check prints one line; the last line is
// "PASS <group>" or "FAIL <group>", and the exit code is 0 only on PASS.
#include "probe_session.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- reporting

std::string utf8(const std::wstring& text) {
    // With a length of -1 the size counts the closing null, so L"ab" gives 3: the buffer gets
    // three bytes and the last resize cuts it to 2. A failed conversion gives 0 and ends as an
    // empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return out;
}

// Replaces the whole file, so nothing of an earlier, longer content is left behind. A short write
// counts as a failure, just like a file that can't be created.
bool writeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok =
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    CloseHandle(file);
    return ok;
}

// A file that can't be opened reads as empty text. Scenario::log() relies on this: after
// clearLog() there may be no log file, and that has to mean "no calls". Sharing for writing lets
// the open succeed while another process still has the file open to write.
std::string readFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the loop needs the count as
    // well as the result.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        content.append(chunk, got);
    CloseHandle(file);
    return content;
}

// Keeps failure lines readable when a photo or fingerprint text differs. Up to 120 bytes pass
// unchanged; a text of 10239 bytes becomes its first 60, "...(10239 bytes)..." and its last 40.
// The sizes are UTF-8 bytes, not characters.
std::string shorten(const std::string& text) {
    return text.size() <= 120 ? text
                              : text.substr(0, 60) + "...(" + std::to_string(text.size()) +
                                    " bytes)..." + text.substr(text.size() - 40);
}

// Raised by check() and read at the end of wmain. A failed check doesn't stop its group, so one
// run can report several failures.
int failures = 0;

// The flush brings each line out at once, so the results so far can be read even if a later step
// hangs or the driver is killed.
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

// Compares the full texts; shortening affects just the printed message, so two long texts can look
// alike there and still differ in the middle.
void same(const std::wstring& actual, const std::wstring& expected, const std::string& what) {
    bool ok = actual == expected;
    check(ok, what + (ok ? ""
                         : ": got \"" + shorten(utf8(actual)) + "\", expected \"" +
                               shorten(utf8(expected)) + "\""));
}

// The compile-time branch is needed because a wide string can't be appended to `out` without
// conversion. Narrow items go in unshortened, and an empty list prints as "[]".
template <typename T> std::string joined(const std::vector<T>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if constexpr (std::is_same_v<T, std::wstring>)
            out += (i ? " | " : "") + shorten(utf8(items[i]));
        else
            out += (i ? " | " : "") + items[i];
    }
    return out + "]";
}

// Number and order count too: a missing, extra or swapped message box fails the check.
void sameList(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected,
              const std::string& what) {
    bool ok = actual == expected;
    check(ok, what + (ok ? "" : ": got " + joined(actual) + ", expected " + joined(expected)));
}

// The same strict comparison for call-log lines, which are narrow strings already.
void sameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
               const std::string& what) {
    bool ok = actual == expected;
    check(ok, what + (ok ? "" : ": got " + joined(actual) + ", expected " + joined(expected)));
}

// ---------------------------------------------------------------- scenario

std::string jsonEscape(const std::string& text) {
    // Quotes and backslashes are enough for the log path this is used on: C:\t becomes C:\\t.
    // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so they can't be mistaken for
    // either one. Control characters are not handled.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// The stand-in reads the scenario file on every call, so a step can change it
// while the program runs.
class Scenario {
public:
    // Must run before ProbeSession::start(): the program gets a copy of this process's environment
    // when it is created, so a variable set later would not reach it. That is why the groups
    // declare the Scenario first.
    Scenario() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The temp path already ends in a backslash. The process id keeps the folders of drivers
        // running at the same time apart.
        m_dir = std::wstring(temp) + L"cardprobe-driver-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_dir.c_str(), nullptr);
        m_file = m_dir + L"\\scenario.json";
        m_log = m_dir + L"\\calls.log";
        SetEnvironmentVariableW(L"CARDKIT_SCENARIO", m_file.c_str());
        set();
    }
    // The files go first because RemoveDirectoryW refuses a folder that isn't empty. The groups
    // declare their ProbeSession after the Scenario, so it is destroyed earlier and the program
    // has been ended by the time its files are deleted.
    ~Scenario() {
        DeleteFileW(m_file.c_str());
        DeleteFileW(m_log.c_str());
        RemoveDirectoryW(m_dir.c_str());
    }

    // `nvca` is the component's sub-object, `extra` more top-level members.
    void set(const std::string& nvca = "{}", const std::string& extra = "") {
        // Each call writes the file anew, so settings of an earlier step don't carry over unless
        // they are passed again. set("{}", "\"noCard\": true") gives {"callLog": "...", "nvca":
        // {}, "noCard": true}. Both arguments go in as they are and must be valid JSON pieces.
        bool ok = writeFile(m_file, "{\"callLog\": \"" + jsonEscape(utf8(m_log)) +
                                        "\", \"nvca\": " + nvca + (extra.empty() ? "" : ", ") +
                                        extra + "}");
        // Success prints nothing, since set() is called between checks and would only add noise.
        if (!ok)
            check(false, "scenario file written");
    }
    // Called before a step whose calls are compared, so that log() returns the calls of that step
    // alone.
    void clearLog() { DeleteFileW(m_log.c_str()); }
    // One entry per line without its newline; a newline at the end of the file adds no empty
    // entry.
    std::vector<std::string> log() const {
        std::istringstream in(readFile(m_log));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::wstring m_dir, m_file, m_log;
};

// Keeps the closing separator, so a file name can be appended directly: Z:\t\driver.exe gives
// Z:\t\. Without any separator find_last_of returns npos, adding 1 wraps to 0, and the result is
// empty.
std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// On false the groups return 1 at once, because without a dialog handle no later step can work.
bool startProbe(ProbeSession& probe) {
    bool ok = probe.start(programFolder() + L"CardProbe.exe");
    check(ok, "CardProbe starts and shows its dialog");
    return ok;
}

// Clicks the control and compares the texts of the boxes that came up. An empty list demands that
// no box appears. A handler that is stuck is reported on its own line, apart from the text
// comparison.
void expectBoxes(ProbeSession& probe, int id, const std::vector<std::wstring>& expected,
                 const std::string& what) {
    std::vector<std::wstring> boxes = probe.click(id);
    check(probe.lastCallReturned(), what + ": the handler returns");
    sameList(boxes, expected, what);
}

// ---------------------------------------------------------------- controls

enum {
    kOpen = 1000,
    kClose = 1001,
    kStatus = 1002,
    kRead = 1003,
    kFields = 1004,
    kPort = 1007,
    kPicture = 1008,
    kTest = 1009,
    kUuid = 1020,
    kUuidText = 1021,
    // The box of field 114 in kRows, named here because its text is checked on its own as well.
    kFingerprint = 1031,
    // Not a control: this value goes to the dialog with WM_SYSCOMMAND.
    kAboutCommand = 16
};

// Ties the number the program passes to NVCA_GetCardField to the text box that shows the result
// and to the caption standing left of that box.
struct FieldRow {
    int field;
    int box;
    const wchar_t* label;
};

// The order matters twice: groupDialog expects the boxes from top to bottom in this order, and
// groupFields expects the library calls in it. Neither number can be computed from the other:
// field 8 goes to box 1016 and field 10 to 1017, but field 100 to 1022. A new field needs its row
// at the matching place.
const FieldRow kRows[] = {
    {0, 1005, L"姓名"},        {1, 1006, L"性别"},        {2, 1010, L"民族"},
    {3, 1011, L"出生日期"},    {4, 1012, L"住址"},        {5, 1013, L"身份证号"},
    {6, 1014, L"签发机关"},    {7, 1015, L"开始有效期"},  {8, 1016, L"结束有效期"},
    {10, 1017, L"照片文件名"}, {11, 1018, L"照片base64"}, {100, 1022, L"中文字段名"},
    {102, 1028, L"国籍代码"},  {112, 1029, L"证件类别"},  {113, 1030, L"证件版本"},
    {114, 1031, L"指纹信息"},  {115, 1032, L"SAMID"},     {116, 1033, L"通行证号码"},
    {117, 1034, L"签发次数"},
};

// Builds the text expected in box 1031: 1024 bytes at two characters each, 2048 in total. %2X pads
// with a space instead of a zero, so 0x0F gives " F", 0xA0 gives "A0" and 0 gives " 0". Bytes
// beyond the end of `bytes` count as zero.
std::wstring fingerprintHex(const std::vector<unsigned char>& bytes) {
    std::wstring out;
    for (size_t i = 0; i < 1024; ++i) {
        wchar_t pair[3];
        swprintf(pair, 3, L"%2X", i < bytes.size() ? bytes[i] : 0);
        out += pair;
    }
    return out;
}

// ---------------------------------------------------------------- groups

// Dialog 102 as the resource script defines it, read from the program file.
void checkTemplate() {
    std::wstring exe = programFolder() + L"CardProbe.exe";
    // Maps the file for its resources without running any of its code, so this check works before
    // the program is started.
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    check(module != nullptr, "CardProbe.exe loads as a resource file");
    if (!module)
        return;
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(5)); // RT_DIALOG
    const WORD* p =
        res ? static_cast<const WORD*>(LockResource(LoadResource(module, res))) : nullptr;
    // An extended template opens with version 1 and the mark 0xFFFF. The older layout has other
    // fields in these places, so the offsets below hold just for this form.
    check(p && p[0] == 1 && p[1] == 0xFFFF, "dialog 102 is an extended dialog template");
    if (p && p[0] == 1 && p[1] == 0xFFFF) {
        const BYTE* b = reinterpret_cast<const BYTE*>(p);
        // The style follows version, mark, help id and extended style: 2 + 2 + 4 + 4 = 12 bytes.
        DWORD style = *reinterpret_cast<const DWORD*>(b + 12);
        // Four 16-bit values x, y, width and height start at byte 18, after the style and the item
        // count, so indexes 2 and 3 are the size.
        const short* geometry = reinterpret_cast<const short*>(b + 18);
        check(geometry[2] == 374 && geometry[3] == 334, "dialog 102 is 374 by 334 dialog units (" +
                                                            std::to_string(geometry[2]) + " by " +
                                                            std::to_string(geometry[3]) + ")");
        // From byte 26 on the template has parts of varying length: menu, class, title and font.
        // They can be reached only by stepping over them in this order.
        const WORD* w = reinterpret_cast<const WORD*>(b + 26);
        // 0xFFFF announces a numeric id in the next word, so two words are skipped. Anything else
        // is a null-terminated string; an absent entry is a lone zero word, for which the loop
        // ends at once and one word is skipped.
        auto skipNameOrId = [](const WORD* q) {
            if (*q == 0xFFFF)
                return q + 2;
            while (*q)
                ++q;
            return q + 1;
        };
        w = skipNameOrId(w); // menu
        w = skipNameOrId(w); // class
        std::wstring title(reinterpret_cast<const wchar_t*>(w));
        w += title.size() + 1;
        same(title, L"CardProbe", "dialog 102 caption");
        check((style & DS_SETFONT) != 0, "dialog 102 sets its font");
        // With DS_SETFONT the title is followed by point size, weight and a word holding italic
        // and character set, which puts the face name three words on.
        WORD points = w[0];
        std::wstring face(reinterpret_cast<const wchar_t*>(w + 3));
        check(points == 9, "dialog font is 9 points");
        same(face, L"MS Shell Dlg", "dialog font face");
    }
    // Stays empty if the string can't be loaded, so the comparison then fails instead of reading
    // leftovers.
    wchar_t about[128] = L"";
    LoadStringW(module, 101, about, 128);
    same(about, L"关于 CardProbe(&A)...", "string 101 (system-menu entry)");
    FreeLibrary(module);
}

// What inspectAbout() saw. `count` rises with each box, so a caller can tell exactly one box from
// none or several.
struct AboutSeen {
    std::wstring caption;
    std::vector<std::wstring> statics;
    std::wstring okText;
    int count = 0;
};

// Has the form ProbeSession calls through inspectOwned, with `context` pointing to an AboutSeen.
// It only collects; the checks follow in checkAbout(), after the box has been read.
void inspectAbout(HWND box, void* context) {
    auto* seen = static_cast<AboutSeen*>(context);
    ++seen->count;
    seen->caption = windowText(box);
    for (HWND s : childrenOfClass(box, L"Static"))
        seen->statics.push_back(windowText(s));
    seen->okText = windowText(GetDlgItem(box, IDOK));
}

// The version line may be any of the static texts, as the box can hold others. They are printed
// with the check whether it passes or not.
void checkAbout(const AboutSeen& about) {
    same(about.caption, L"关于 CardProbe", "about box caption");
    bool hasVersion = false;
    for (const auto& s : about.statics)
        hasVersion = hasVersion || s == L"CardProbe，1.0 版";
    check(hasVersion, "about box says \"CardProbe，1.0 版\": " + joined(about.statics));
    same(about.okText, L"确定", "about box OK button");
}

// Opens the system menu as Alt+Space does, calls `whileOpen` (may be null),
// then chooses the menu's last entry and checks and closes the about box.
bool chooseAboutFromSystemMenu(ProbeSession& probe, bool (*whileOpen)(void*),
                               void* context = nullptr) {
    // Posted rather than sent through command(): the menu runs its own loop inside this message,
    // so a sent message would not return while the menu is open.
    probe.post(WM_SYSCOMMAND, SC_KEYMENU, L' ');
    bool opened = waitForWindow([&] { return probe.popupMenu(); }) != nullptr;
    check(opened, "the system menu opens");
    if (!opened)
        return false;
    // A false result leaves at once, with the menu still open and no entry chosen. The callback is
    // a plain function pointer, so whatever it needs comes in through `context`.
    if (whileOpen && !whileOpen(context))
        return false;
    // The menu's own loop takes the dialog thread's keys. The entry is the
    // last one: up from the first item, then Enter (its key "A" also belongs
    // to wine's own about entry, which comes first).
    probe.post(WM_KEYDOWN, VK_UP, 0);
    probe.post(WM_KEYDOWN, VK_RETURN, 0);
    HWND box = waitForWindow([&] { return probe.ownedWindow(); });
    if (!box)
        return false;
    AboutSeen about;
    inspectAbout(box, &about);
    checkAbout(about);
    // Posted so that the driver goes on while the dialog thread closes the box.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // Turns a wait for a window into a wait for one to vanish: the lambda yields null as long as
    // the box exists and the dialog's handle afterwards.
    return waitForWindow([&] { return IsWindow(box) ? nullptr : probe.dialog(); }) != nullptr;
}

// Checks the resource first and the running dialog second. As in the other groups, 0 means the
// group ran to its end, not that its checks passed; wmain adds the failure count to the verdict.
int groupDialog() {
    checkTemplate();
    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    same(windowText(probe.dialog()), L"CardProbe", "caption");
    same(probe.text(kPort), L"3000", "port box at start");

    const std::map<int, std::wstring> buttons = {{kOpen, L"打开设备"},  {kStatus, L"获取设备状态"},
                                                 {kRead, L"读卡操作"},  {kFields, L"信息读取"},
                                                 {kClose, L"关闭设备"}, {kUuid, L"获取UUID"},
                                                 {kTest, L"读卡测试"}};
    for (const auto& [id, label] : buttons) {
        same(className(probe.item(id)), L"Button",
             "control " + std::to_string(id) + " is a button");
        same(probe.text(id), label, "button " + std::to_string(id) + " text");
    }
    check(IsWindowVisible(probe.item(kOpen)) && IsWindowEnabled(probe.item(kOpen)),
          "button 1000 is visible and enabled");
    // Hidden and disabled are separate window states, so each has its own check. groupIdentifier
    // reaches this button's handler by command instead of a click.
    check(!IsWindowVisible(probe.item(kTest)), "test button 1009 is hidden");
    check(!IsWindowEnabled(probe.item(kTest)), "test button 1009 is disabled");

    // Each box sits on the row of its label.
    std::map<std::wstring, HWND> labels;
    // Looked up by text, since the test knows the labels by their captions and not by control ids.
    // If two statics have the same text, the later one stays in the map.
    for (HWND s : childrenOfClass(probe.dialog(), L"Static"))
        labels[windowText(s)] = s;
    check(labels.count(L"port") == 1, "the port box is labelled \"port\"");
    // Lower than any top edge expected on the screen, so the first row passes the order check.
    int previousTop = -1;
    for (const FieldRow& row : kRows) {
        std::string name = "box " + std::to_string(row.box) + " (" + utf8(row.label) + ")";
        HWND box = probe.item(row.box);
        LONG style = GetWindowLongW(box, GWL_STYLE);
        check(box && className(box) == L"Edit" && !(style & ES_READONLY),
              name + " is an editable text box");
        auto label = labels.find(row.label);
        RECT boxRect = {}, labelRect = {};
        GetWindowRect(box, &boxRect);
        // The label's rectangle is fetched only if the label was found. Otherwise it stays all
        // zero and `labelled` makes the check fail.
        bool labelled = label != labels.end() && GetWindowRect(label->second, &labelRect);
        // Comparing the label's middle with the box's edges allows for different heights: a label
        // from 103 to 115 has its middle at 109 and fits a box from 100 to 120.
        int middle = (labelRect.top + labelRect.bottom) / 2;
        check(labelled && labelRect.right <= boxRect.left && middle > boxRect.top &&
                  middle < boxRect.bottom,
              name + " has its label to its left");
        // Relies on the order of kRows: each top edge must be strictly greater than the one
        // before, so two boxes side by side fail.
        check(boxRect.top > previousTop, name + " lies under the previous box");
        previousTop = boxRect.top;
    }
    LONG uuidStyle = GetWindowLongW(probe.item(kUuidText), GWL_STYLE);
    check(className(probe.item(kUuidText)) == L"Edit" && (uuidStyle & ES_READONLY),
          "identifier box 1021 is a read-only text box");
    same(probe.text(kUuidText), L"", "identifier box is empty at start");
    check(className(probe.item(kPicture)) == L"Static" && probe.text(kPicture).empty(),
          "picture frame 1008 shows nothing");

    AboutSeen about;
    // While inspectOwned is set, sendAndServe() hands each box to it and records no texts, so the
    // return value of command() is of no use here. It must be reset afterwards, or later clicks
    // would report no message boxes.
    probe.inspectOwned = inspectAbout;
    probe.inspectContext = &about;
    probe.command(WM_SYSCOMMAND, kAboutCommand);
    probe.inspectOwned = nullptr;
    check(probe.lastCallReturned() && about.count == 1, "system command 16 opens the about box");
    checkAbout(about);

    // The same box from the system menu's last entry.
    check(chooseAboutFromSystemMenu(probe, nullptr), "system menu entry opens the about box");

    check(probe.quit() == 0, "the program ends with code 0 when the dialog closes");
    return 0;
}

int groupOpenClose() {
    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    // Drops anything logged while the program started, so the comparison below sees the one call
    // made by the click.
    scenario.clearLog();
    expectBoxes(probe, kOpen, {L"打开成功"}, "open succeeds");
    sameLines(scenario.log(), {"NVCA_OpenDevice 3000 zeroed"}, "open passes the port box's 3000");

    // The port box converts like the C library's text-to-integer function.
    const std::pair<std::wstring, int> ports[] = {
        {L"", 0},   {L"abc", 0},  {L"12ab", 12}, {L"  42", 42}, {L"-7", -7},
        {L"+8", 8}, {L"0x1F", 0}, {L"007", 7},   {L"3 000", 3}, {L"端口5", 0},
    };
    // Conversion skips leading blanks, accepts one sign and stops at the first character that
    // isn't a digit: "0x1F" stops at the x and gives 0, "3 000" gives 3, and a text starting with
    // no number gives 0. The device is not closed between rounds, so the program has to pass on
    // each open.
    for (const auto& [text, port] : ports) {
        scenario.clearLog();
        probe.setText(kPort, text);
        std::string what = "port box \"" + utf8(text) + "\"";
        expectBoxes(probe, kOpen, {L"打开成功"}, what + " opens");
        sameLines(scenario.log(), {"NVCA_OpenDevice " + std::to_string(port) + " zeroed"},
                  what + " passes " + std::to_string(port));
    }

    scenario.clearLog();
    expectBoxes(probe, kClose, {L"关闭成功"}, "close succeeds");
    sameLines(scenario.log(), {"NVCA_CloseDevice zeroed"}, "close call");

    // The message is the fixed start, the library's text and then the code. With no text, as in
    // the next scenario, the space before the code stays.
    scenario.set(R"({"open": {"result": 17, "message": "端口被占用"},
                     "close": {"result": -5, "message": "设备忙"}})");
    expectBoxes(probe, kOpen, {L"打开失败！端口被占用 错误码：17"}, "open failure message");
    expectBoxes(probe, kClose, {L"关闭失败！设备忙 错误码：-5"}, "close failure message");
    scenario.set(R"({"open": {"result": 1}, "close": {"result": 2}})");
    expectBoxes(probe, kOpen, {L"打开失败！ 错误码：1"}, "open failure without a text");
    expectBoxes(probe, kClose, {L"关闭失败！ 错误码：2"}, "close failure without a text");

    check(probe.quit() == 0, "dialog closes");
    return 0;
}

int groupStatusRead() {
    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    // One log covers the five clicks up to sameLines(), so it also proves that status and read go
    // to the library while the device is closed; the program doesn't refuse them itself.
    scenario.clearLog();
    expectBoxes(probe, kStatus, {L"设备未打开 状态码：-1"}, "status before open");
    expectBoxes(probe, kRead, {L"设备未打开 状态码：-1"}, "read before open");
    expectBoxes(probe, kOpen, {L"打开成功"}, "open");
    expectBoxes(probe, kStatus, {L"设备正常 状态码：0"}, "status when open");
    expectBoxes(probe, kRead, {L"读卡成功 状态码：131001"}, "a successful read shows its code");
    sameLines(scenario.log(),
              {"NVCA_GetDeviceStatus zeroed", "NVCA_ReadCard zeroed", "NVCA_OpenDevice 3000 zeroed",
               "NVCA_GetDeviceStatus zeroed", "NVCA_ReadCard zeroed"},
              "calls, each with a cleared message buffer");

    // A changed scenario doesn't close the device: the read is expected to miss a card, not to
    // answer -1 as it did before the open.
    scenario.set("{}", R"("noCard": true)");
    expectBoxes(probe, kRead, {L"未检测到卡片 状态码：131002"}, "read without a card");
    scenario.set(R"({"status": {"result": 42, "message": ""},
                     "read": {"result": -9, "message": "卡片已移走"}})");
    expectBoxes(probe, kStatus, {L" 状态码：42"}, "status with an empty text");
    expectBoxes(probe, kRead, {L"卡片已移走 状态码：-9"}, "read failure");
    check(probe.quit() == 0, "dialog closes");
    return 0;
}

// Opens and reads so that the stand-in serves fields.
void openAndRead(ProbeSession& probe) {
    expectBoxes(probe, kOpen, {L"打开成功"}, "open");
    expectBoxes(probe, kRead, {L"读卡成功 状态码：131001"}, "read");
}

// Gives each field its own text, such as 字段3 for field 3, so a value in the wrong box is noticed.
// Field 114 is left out because its bytes come from the scenario's separate "fingerprint" member.
// Texts are not escaped, so `photo` must contain no quote or backslash.
std::string distinctFields(const std::wstring& photo) {
    std::string json = "{";
    for (const FieldRow& row : kRows) {
        if (row.field == 114)
            continue;
        std::wstring text =
            row.field == 11 ? photo : std::wstring(L"字段") + std::to_wstring(row.field);
        // A size above 1 means something already follows the opening brace, so a comma is due
        // before this member.
        json += (json.size() > 1 ? ", \"" : "\"") + std::to_string(row.field) + "\": \"" +
                utf8(text) + "\"";
    }
    return json + "}";
}

int groupFields() {
    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    openAndRead(probe);

    // Every box from its own field number; the photo as long as its buffer
    // allows, a few fingerprint bytes (the rest of the buffer stays zero).
    std::wstring photo;
    // 10239 characters and the closing null make 10240. Since 7 and 64 have no common factor, the
    // index runs 0, 7, 14 and so on through all 64 characters before it repeats, so neighbours
    // differ and a lost or doubled character shifts the rest visibly.
    for (int i = 0; i < 10239; ++i)
        photo += L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i * 7 % 64];
    std::string fields = distinctFields(photo);
    // The hex text stands for five bytes: 00, 0F, A0, FF and 10, the same ones given to
    // fingerprintHex() below. They include both zero and values that need padding.
    scenario.set(R"({"fingerprint": "000FA0FF10", "fields": )" + fields + "}");
    scenario.clearLog();
    expectBoxes(probe, kFields, {}, "reading all fields shows no message");
    std::vector<std::string> expectedCalls;
    for (const FieldRow& row : kRows) {
        std::wstring expected = row.field == 11    ? photo
                                : row.field == 114 ? fingerprintHex({0x00, 0x0F, 0xA0, 0xFF, 0x10})
                                                   : L"字段" + std::to_wstring(row.field);
        same(probe.text(row.box), expected,
             "box " + std::to_string(row.box) + " shows field " + std::to_string(row.field));
        expectedCalls.push_back("NVCA_GetCardField " + std::to_string(row.field) + " zeroed");
    }
    // Each line ends with the message buffer's state, which only matters for
    // the handler's first call.
    std::vector<std::string> calls = scenario.log();
    // The line ends with two states, the field buffer's and then the message buffer's. The second
    // is checked here, before the loop below cuts it off.
    check(!calls.empty() && calls[0] == "NVCA_GetCardField 0 zeroed zeroed",
          "message buffer cleared before the first field read");
    // Removes the last word, so "NVCA_GetCardField 0 zeroed zeroed" becomes "NVCA_GetCardField 0
    // zeroed", the form built in expectedCalls.
    for (std::string& call : calls)
        call = call.substr(0, call.find_last_of(' '));
    sameLines(calls, expectedCalls,
              "fields asked in table order, field buffer cleared before every read");

    // Field 0 fails: its message, box 1005 untouched, the rest still filled;
    // a later failing field shows nothing and leaves its box empty.
    scenario.set(R"({"fields": )" + fields +
                 R"(, "fieldErrors": {"0": {"result": 7, "message": "卡片数据错误"},
                                     "5": {"result": 9, "message": "无此字段"}}})");
    // Old texts are put into both boxes to tell the two outcomes apart: 1005 has to keep its text,
    // while 1013 has to be emptied. Without them both would hold values from the read before.
    probe.setText(1005, L"旧姓名");
    probe.setText(1013, L"旧号码");
    expectBoxes(probe, kFields, {L"读取失败！卡片数据错误 错误码：7"},
                "a failing field 0 shows its message");
    same(probe.text(1005), L"旧姓名", "box 1005 keeps its text when field 0 fails");
    same(probe.text(1006), L"字段1", "the next field still fills its box");
    same(probe.text(1013), L"", "a later failing field leaves its box empty");
    same(probe.text(1034), L"字段117", "the last field still fills its box");

    // No fingerprint data: still 2048 characters.
    scenario.set(R"({"fingerprint": ""})");
    expectBoxes(probe, kFields, {}, "fields without fingerprint data");
    // Checked for length first, so a wrong size is reported as a number and not just as two
    // shortened texts.
    std::wstring blank = probe.text(kFingerprint);
    check(blank.size() == 2048, "box 1031 holds 2048 characters without fingerprint data (" +
                                    std::to_string(blank.size()) + ")");
    same(blank, fingerprintHex({}), "box 1031 shows \" 0\" for every byte");

    // The simulated card as the library hands it over, Chinese in code page 936.
    scenario.set("{}", R"("card": "longterm")");
    expectBoxes(probe, kFields, {}, "fields of the simulated card");
    same(probe.text(1005), L"钱演示", "name in Chinese");
    same(probe.text(1012),
         L"演示省示例市样板区测试大道一百二十三号虚构花园小区八号楼二单元三零一室", "long address");
    same(probe.text(1013), L"990101199001010017", "card number");
    same(probe.text(1016), L"长期", "open-ended expiry");
    std::wstring photoText = probe.text(1018);
    // Base64 of the bytes FF D8 FF, with which a JPEG starts, is "/9j/".
    check(photoText.size() > 1024 && photoText.rfind(L"/9j/", 0) == 0,
          "box 1018 holds the whole Base64 JPEG photo (" + std::to_string(photoText.size()) +
              " characters)");
    std::wstring fp = probe.text(kFingerprint);
    // Read in pairs, "43 1 0 B" is the bytes 43, 01, 00 and 0B; the blanks are padding, not
    // separators.
    check(fp.size() == 2048 && fp.rfind(L"43 1 0 B", 0) == 0,
          "fingerprint bytes in \"%2X\": \"" + utf8(fp.substr(0, 16)) + "...\"");

    // Fields before a card is read: the library refuses every field.
    expectBoxes(probe, kClose, {L"关闭成功"}, "close");
    scenario.set();
    // Box 1005 keeps its text when field 0 fails, so the name from the simulated card has to be
    // removed by hand.
    probe.setText(1005, L"");
    expectBoxes(probe, kFields, {L"读取失败！请先读卡 错误码：-2"}, "fields before a read");
    same(probe.text(1006), L"", "boxes stay empty when the library writes nothing");
    check(probe.quit() == 0, "dialog closes");
    return 0;
}

int groupIdentifier() {
    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    scenario.clearLog();
    expectBoxes(probe, kUuid, {}, "identifier shows no message");
    same(probe.text(kUuidText), L"6A1C47B2-9F3D-4E8A-B5D0-27C4E1F8A903", "identifier in box 1021");
    sameLines(scenario.log(), {"NVCA_GetIdentifier zeroed"}, "identifier buffer cleared");

    // 63 characters and the closing null fill the 64 bytes exactly, the longest text that fits.
    std::wstring longest(63, L'Z');
    scenario.set(R"({"identifier": ")" + utf8(longest) + "\"}");
    expectBoxes(probe, kUuid, {}, "63-character identifier");
    same(probe.text(kUuidText), longest, "the whole 64-byte buffer's text");
    scenario.set(R"({"identifier": "读卡器-01"})");
    expectBoxes(probe, kUuid, {}, "Chinese identifier");
    same(probe.text(kUuidText), L"读卡器-01", "identifier in Chinese");

    // The hidden test button's handler, reached by its command.
    check(!IsWindowVisible(probe.item(kTest)) && !IsWindowEnabled(probe.item(kTest)),
          "test button stays hidden and disabled");
    // `nvca` and `extra` are the arguments for Scenario::set(); `boxes` are the messages expected
    // in order. Steps of the sequence that succeed show none, so the first case expects an empty
    // list.
    struct Case {
        const char* name;
        std::string nvca;
        std::string extra;
        std::vector<std::wstring> boxes;
    };
    const Case cases[] = {
        {"test sequence, all succeed", "{}", "", {}},
        {"test sequence, open fails",
         R"({"open": {"result": 3, "message": "无设备"}})",
         "",
         {L"打开失败！无设备 错误码：3", L"设备未打开 状态码：-1"}},
        {"test sequence, no card and close fails",
         R"({"close": {"result": -5, "message": "设备忙"}})",
         R"("noCard": true)",
         {L"未检测到卡片 状态码：131002", L"关闭失败！设备忙 错误码：-5"}},
    };
    // Shows that the sequence reads the port box too, with the same conversion: "77x" becomes 77.
    probe.setText(kPort, L"77x");
    for (const Case& c : cases) {
        scenario.set(c.nvca, c.extra);
        scenario.clearLog();
        // Sends the dialog the notification that a click would cause, because the button itself is
        // disabled.
        std::vector<std::wstring> boxes = probe.command(WM_COMMAND, MAKEWPARAM(kTest, BN_CLICKED));
        check(probe.lastCallReturned(), std::string(c.name) + ": the handler returns");
        sameList(boxes, c.boxes, c.name);
        std::vector<std::string> calls = scenario.log();
        // The three calls are expected even after a failed step: a failed open is still followed
        // by read and close. For read and close just the name is compared, whatever buffer state
        // the line ends with.
        check(calls.size() == 3 && calls[0] == "NVCA_OpenDevice 77 zeroed" &&
                  calls[1].rfind("NVCA_ReadCard ", 0) == 0 &&
                  calls[2].rfind("NVCA_CloseDevice ", 0) == 0,
              std::string(c.name) + ": open, read, close: " + joined(calls));
    }
    check(probe.quit() == 0, "dialog closes");
    return 0;
}

// Writes "<name>.ready" into the marker folder and waits for "<name>.done",
// which the script writes once it has taken the screenshot "<name>".
bool awaitScreenshot(const std::wstring& markers, const std::wstring& name) {
    // The marker is written at the moment the screen is ready, so the caller must have brought the
    // dialog into the wanted state before.
    if (!writeFile(markers + L"\\" + name + L".ready", "ready\n"))
        return false;
    std::wstring done = markers + L"\\" + name + L".done";
    DWORD begin = GetTickCount();
    // Gives the script 60 seconds. The unsigned difference stays right when the tick counter wraps
    // round to zero.
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - begin < 60000)
        Sleep(20);
    // Looks once more instead of trusting how the loop ended, so a file that appears just at the
    // limit still counts.
    return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Fills the dialog from the simulated card and has the script take two
// screenshots: the filled dialog, and the same with the system menu open.
int groupScreenshot(std::wstring markers) {
    // Wine shows the Linux root as drive Z: by default, so /tmp/m becomes Z:/tmp/m. `markers` is a
    // copy, which may be changed here and is later passed by address to the menu callback.
    if (!markers.empty() && markers[0] == L'/')
        markers = L"Z:" + markers; // a folder named from the Linux side

    Scenario scenario;
    ProbeSession probe;
    if (!startProbe(probe))
        return 1;
    openAndRead(probe);
    expectBoxes(probe, kFields, {}, "fields");
    expectBoxes(probe, kUuid, {}, "identifier");
    same(probe.text(1005), L"钱演示", "dialog filled");
    check(awaitScreenshot(markers, L"filled"), "screenshot of the filled dialog taken");
    check(chooseAboutFromSystemMenu(
              probe,
              [](void* m) { return awaitScreenshot(*static_cast<std::wstring*>(m), L"menu"); },
              &markers),
          "screenshot with the system menu open taken");
    check(probe.quit() == 0, "dialog closes");
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring group = argc > 1 ? argv[1] : L"";
    // Stays 1 unless a group runs to its end, so an unknown name, or "screenshot" without a
    // folder, ends in FAIL.
    int started = 1;
    if (group == L"dialog")
        started = groupDialog();
    else if (group == L"open-close")
        started = groupOpenClose();
    else if (group == L"status-read")
        started = groupStatusRead();
    else if (group == L"fields")
        started = groupFields();
    else if (group == L"identifier")
        started = groupIdentifier();
    else if (group == L"screenshot" && argc > 2)
        started = groupScreenshot(argv[2]);
    else
        check(false, "known group: " + utf8(group));
    // Both are needed: a group can reach its end with failed checks, and one that stops early
    // returns 1.
    bool pass = started == 0 && failures == 0;
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", utf8(group).c_str());
    return pass ? 0 : 1;
}
