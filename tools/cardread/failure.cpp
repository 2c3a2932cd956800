#include "failure.h"

#include "vr7400reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace Failure {

namespace {
constexpr int BadParameter = 8;

struct Recorded {
    bool set = false;
    int code = 0;
    Status status = Success;
    QString what;
    QString cause;
};

bool jsonOutput = false;
Recorded first;

struct CodeCause {
    int code;
    const char* cause;
};

// What the library's result codes mean to someone at the desk.
constexpr CodeCause Causes[] = {
    {1, "the reader is not open or was lost"},
    {2, "the reader did not answer in time"},
    {3, "the transfer to or from the reader failed (was it unplugged?)"},
    {6, "the photo could not be decoded"},
    {7, "the SAM service could not be reached"},
    {8, "a parameter was refused"},
    {9, "a file could not be opened"},
    {16, "the reader's answer had a bad checksum"},
    {17, "the reader's answer had a wrong length"},
    {33, "the reader refused the command"},
    {36, "the reader reported an unknown error"},
    {51, "the card failed its check"},
    {64, "the card is not of the expected kind, or the SIM card is written already"},
    {65, "no card on the reader"},
    {71, "the card gave no random number"},
    {105, "the SAM service could not lend its security module"},
    {128, "no card found (none on the reader, or it was read already)"},
    {129, "the identity card could not be selected"},
    {145, "the card does not hold this item"},
    {161, "the reader is open already"},
    {162, "decryption failed"},
    {163, "the device does not support this"},
    {177, "the card was taken away during the read, or the read was cut short"},
    {178, "the SAM service refused the login"},
    {179, "the reader is busy with another read"},
    {180, "the reader is in the wrong state for that"},
};

void record(Status status, int code, const QString& what, const QString& cause) {
    const QString because = cause.isEmpty() ? causeOf(code) : cause;
    if (!jsonOutput) {
        QTextStream err(stderr);
        err.setCodec("UTF-8");
        err << "cardread: ";
        if (!what.isEmpty())
            err << what << ": ";
        err << because;
        if (status != Usage)
            err << " (" << code << ' ' << VR7400Reader::errorCodeDecription(code) << ')';
        err << '\n';
    }
    if (first.set)
        return;
    first = {true, code, status, what, because};
}
} // namespace

void setJson(bool json) {
    jsonOutput = json;
}

QString causeOf(int code) {
    for (const CodeCause& entry : Causes) {
        if (entry.code == code)
            return QString::fromLatin1(entry.cause);
    }
    return QStringLiteral("the reader reported result %1").arg(code);
}

void reader(const QString& what, int code, const QString& cause) {
    constexpr int NoCardOnReader = 65;
    constexpr int NoCardFound = 128;
    record(code == NoCardOnReader || code == NoCardFound ? NoCard : Failed, code, what, cause);
}

void open(int type, int code) {
    const QString what = QStringLiteral("opening reader type %1").arg(type);
    if (code == 1)
        record(NoReader, code, what,
               QStringLiteral("no reader found (is it plugged in, and may this user open it? "
                              "see the udev rule)"));
    else
        reader(what, code);
}

void usage(const QString& cause) {
    record(Usage, BadParameter, QString(), cause);
}

void notBlank(const QString& what, int code) {
    record(NotBlank, code, what, QStringLiteral("the SIM card is written already"));
}

void file(const QString& what, const QString& cause, int code) {
    record(Failed, code, what, cause);
}

void warn(const QString& text) {
    QTextStream err(stderr);
    err.setCodec("UTF-8");
    err << "cardread: " << text << '\n';
}

int exitStatus(int result) {
    // serve goes on after a failed read and ends well all the same.
    if (result == 0)
        return Success;
    // Every command records its failure; should one slip through, it still fails.
    return first.set ? first.status : Failed;
}

void printJson() {
    if (!jsonOutput || !first.set)
        return;
    QJsonObject object{{"ok", false},
                       {"code", first.code},
                       {"cause", first.what.isEmpty() ? first.cause
                                                      : first.what + QStringLiteral(": ") +
                                                            first.cause},
                       {"message", VR7400Reader::errorCodeDecription(first.code)}};
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
}

} // namespace Failure
