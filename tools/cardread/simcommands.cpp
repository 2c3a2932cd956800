/*
 * Reads and writes SIM data: ICCID, IMSI records, the blank check and the SMS centre number. Each
 * command builds an OpenReader, which picks the reader class by type, opens it and prints a failed
 * open; the command goes on only if result() is 0, and the destructor closes the reader on return.
 * Small helpers print an operation's failure and pass its code through, so the command can return
 * it. Rows are added to the report once the operation has given an answer.
 */
#include "commands.h"
#include "failure.h"
#include "text.h"
#include "vr7400api.h"

#include "sharedidcardreader.h"
#include "vr7400hidreader.h"

#include <memory>

namespace {

// The reader kinds that provision SIM cards.
std::unique_ptr<VR7400Reader> simReader(int type) {
    // Any other type gives null, which OpenReader turns into VR7400_ERR_UNSUPPORTED.
    switch (type) {
    case 32:
        return std::make_unique<VR7400HidReader>();
    case 64:
        return std::make_unique<SharedIdCardReader>();
    default:
        return nullptr;
    }
}

// An open reader for the SIM commands, closed again when it goes.
class OpenReader {
public:
    // A constructor cannot return the code, so it is kept for result(). Callers must check that
    // before using `->`, since the pointer is null for an unsupported type.
    explicit OpenReader(const Options& options) : reader_(simReader(options.type)) {
        if (!reader_) {
            result_ = VR7400_ERR_UNSUPPORTED;
            Failure::reader(Text::tr("SIM operations on reader type %1").arg(options.type),
                            result_);
            return;
        }
        result_ = reader_->openDevice(options.param);
        if (result_ != 0)
            Failure::open(options.type, result_);
    }
    ~OpenReader() {
        // closeDevice() also follows an openDevice() that failed, except with
        // VR7400_ERR_UNSUPPORTED.
        if (reader_ && result_ != VR7400_ERR_UNSUPPORTED)
            reader_->closeDevice();
    }
    int result() const { return result_; }
    VR7400Reader* operator->() const { return reader_.get(); }

private:
    std::unique_ptr<VR7400Reader> reader_;
    int result_ = 0;
};

// Reports the failure of `what`, if any, and passes the result on.
int checked(const QString& what, int result) {
    if (result != 0)
        Failure::reader(what, result);
    return result;
}

// The same for a write whose argument the reader checks first: a refused
// argument (8, before anything is sent) is the command line's fault.
int argumentChecked(const QString& what, const QString& rule, int result) {
    // Just the message depends on the code; the caller gets the code back unchanged either way.
    if (result == VR7400_ERR_PARAMETER)
        Failure::usage(Text::tr("%1: %2 (see --help)").arg(what, rule));
    else if (result != 0)
        Failure::reader(what, result);
    return result;
}

// The IMSI digits of a stored record (byte count 8, then semi-octets with
// the parity nibble first); empty for a blank or foreign record.
QString imsiDigits(const QByteArray& record) {
    // Nine bytes are needed, the count and eight of data; bytes beyond those are ignored.
    if (record.size() < 9 || record.at(0) != 0x08)
        return QString();
    QString digits;
    for (int i = 1; i < 9; ++i) {
        const uchar byte = uchar(record.at(i));
        // The low nibble comes first: 0x29 0x43 gives "92" and "34", so "9234", and "234" once the
        // leading nibble is dropped. Eight bytes make 16 nibbles and thus 15 digits.
        digits += QString::number(byte & 0x0F, 16) + QString::number(byte >> 4, 16);
    }
    digits.remove(0, 1); // parity nibble
    // Nibbles were written in base 16, so a filler such as 0xF shows up as "f" and rejects the
    // whole record.
    for (QChar c : digits) {
        if (!c.isDigit())
            return QString();
    }
    return digits;
}

void addImsi(const QString& key, const QString& label, const QByteArray& record, Report& report) {
    const QString hex = QString::fromLatin1(record.toHex());
    const QString digits = imsiDigits(record);
    QString shown = hex.isEmpty() ? QStringLiteral("(empty)") : hex;
    // Four leading 0xFF bytes are enough to call the record blank. A record that is neither blank
    // nor decodable is shown as bare hex. These remarks go into the shown text alone; the JSON
    // value stays plain hex, "" for an empty record.
    if (record.startsWith(QByteArray(4, '\xff')))
        shown += QStringLiteral("  (blank)");
    else if (!digits.isEmpty())
        shown += QStringLiteral("  (IMSI %1)").arg(digits);
    report.add(key, label, hex, shown);
}
} // namespace

int iccidCommand(const Options& options, Report& report) {
    OpenReader reader(options);
    if (reader.result() != 0)
        return reader.result();
    QString iccid;
    const int result = checked(Text::tr("reading the ICCID"), reader->readICCID(iccid));
    if (result == 0)
        report.add("iccid", "ICCID", iccid);
    return result;
}

int imsiCommand(const Options& options, Report& report) {
    OpenReader reader(options);
    if (reader.result() != 0)
        return reader.result();
    QByteArray record2G, record3G;
    int result = checked(Text::tr("reading the 2G IMSI"), reader->readIMSI(2, record2G));
    if (result == 0)
        result = checked(Text::tr("reading the 3G IMSI"), reader->readIMSI(3, record3G));
    // Rows are added after both reads succeeded, so a failed 3G read does not leave a report with
    // the 2G record alone.
    if (result == 0) {
        addImsi("imsi2G", "IMSI 2G record", record2G, report);
        addImsi("imsi3G", "IMSI 3G record", record3G, report);
    }
    return result;
}

int blankCheckCommand(const Options& options, Report& report) {
    OpenReader reader(options);
    if (reader.result() != 0)
        return reader.result();
    // A card that is not blank is an answer and a failure at once: it gets the row "no", a
    // message, and a nonzero return code.
    const int result = reader->checkSAMBlack();
    // Only 0 and 64 answer the question; any other code means the check itself failed.
    if (result == 0 || result == VR7400_ERR_WRONG_CARD)
        report.add("blank", "blank", result == 0, result == 0 ? "yes" : "no");
    if (result == VR7400_ERR_WRONG_CARD)
        Failure::notBlank(Text::tr("blank check"), result);
    else if (result != 0)
        Failure::reader(Text::tr("blank check"), result);
    return result;
}

int writeImsiCommand(const Options& options, Report& report) {
    // Counted before OpenReader is built, so a wrong command line never touches the reader.
    if (options.arguments.isEmpty() || options.arguments.size() > 2) {
        Failure::usage(Text::tr("write-imsi needs IMSI1 [IMSI2] (see --help)"));
        return VR7400_ERR_PARAMETER;
    }
    OpenReader reader(options);
    if (reader.result() != 0)
        return reader.result();
    // value(1) yields an empty string when one IMSI was given, where at(1) would be out of range.
    const QString second = options.arguments.value(1);
    const int result =
        argumentChecked(Text::tr("writing the IMSI"), Text::tr("an IMSI has 15 digits"),
                        reader->writeIMSI(options.arguments.at(0), second));
    if (result == 0)
        report.add("written", "written", options.arguments.join(' '));
    return result;
}

int writeSmscCommand(const Options& options, Report& report) {
    if (options.arguments.size() != 1) {
        Failure::usage(Text::tr("write-smsc needs one NUMBER (see --help)"));
        return VR7400_ERR_PARAMETER;
    }
    OpenReader reader(options);
    if (reader.result() != 0)
        return reader.result();
    const int result =
        argumentChecked(Text::tr("writing the SMSC"),
                        Text::tr("an SMS centre number has 11 digits, or + and 13 digits"),
                        reader->writeSMSC(options.arguments.at(0)));
    // The row repeats the argument as typed; the number is not read back from the card.
    if (result == 0)
        report.add("written", "written", options.arguments.at(0));
    return result;
}
