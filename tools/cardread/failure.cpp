/*
 * Turns failures into messages and an exit status. The functions that report a failure choose a
 * status and a cause and go through record, which prints a line on standard error unless JSON
 * output is on and keeps the first failure. At the end of the run exitStatus and printJson work
 * from that kept failure. The state is shared by the whole process, so setJson has to be called
 * before the first failure for it to come out in the right form.
 */
#include "failure.h"
#include "text.h"
#include "vr7400api.h"

#include "vr7400reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace Failure {

namespace {

// The failure kept for the end of the run. record fills it by position, so the order of the
// members matters; `what` is empty for a usage error.
struct Recorded {
    bool set = false;
    int code = 0;
    Status status = Success;
    QString what;
    QString cause;
};

// While this is true record prints nothing, and printJson speaks for it at the end.
bool jsonOutput = false;
// Set once, by record; later failures may still be printed but do not replace it.
Recorded first;

// The text is only marked for translation here and translated at lookup, since the constant table
// exists before a translator can be installed.
struct CodeCause {
    int code;
    const char* cause;
};

// What the library's result codes mean to someone at the desk.
constexpr CodeCause Causes[] = {
    {VR7400_ERR_OPEN_PORT, QT_TRANSLATE_NOOP("cardread", "the reader is not open or was lost")},
    {VR7400_ERR_TIMEOUT, QT_TRANSLATE_NOOP("cardread", "the reader did not answer in time")},
    {VR7400_ERR_TRANSFER,
     QT_TRANSLATE_NOOP("cardread",
                       "the transfer to or from the reader failed (was it unplugged?)")},
    {VR7400_ERR_PHOTO_DECODE, QT_TRANSLATE_NOOP("cardread", "the photo could not be decoded")},
    {VR7400_ERR_CONNECT, QT_TRANSLATE_NOOP("cardread", "the SAM service could not be reached")},
    {VR7400_ERR_PARAMETER, QT_TRANSLATE_NOOP("cardread", "a parameter was refused")},
    {VR7400_ERR_FILE, QT_TRANSLATE_NOOP("cardread", "a file could not be opened")},
    {VR7400_ERR_CHECKSUM, QT_TRANSLATE_NOOP("cardread", "the reader's answer had a bad checksum")},
    {VR7400_ERR_LENGTH, QT_TRANSLATE_NOOP("cardread", "the reader's answer had a wrong length")},
    {VR7400_ERR_COMMAND, QT_TRANSLATE_NOOP("cardread", "the reader refused the command")},
    {VR7400_ERR_UNRECOGNISED,
     QT_TRANSLATE_NOOP("cardread", "the reader reported an unknown error")},
    {VR7400_ERR_VERIFY, QT_TRANSLATE_NOOP("cardread", "the card failed its check")},
    {VR7400_ERR_WRONG_CARD,
     QT_TRANSLATE_NOOP("cardread",
                       "the card is not of the expected kind, or the SIM card is written already")},
    {VR7400_ERR_READ_CARD, QT_TRANSLATE_NOOP("cardread", "no card on the reader")},
    {VR7400_ERR_RANDOM, QT_TRANSLATE_NOOP("cardread", "the card gave no random number")},
    {VR7400_ERR_REMOTE_SAM,
     QT_TRANSLATE_NOOP("cardread", "the SAM service could not lend its security module")},
    {VR7400_ERR_NO_CARD,
     QT_TRANSLATE_NOOP("cardread", "no card found (none on the reader, or it was read already)")},
    {VR7400_ERR_SELECT_CARD,
     QT_TRANSLATE_NOOP("cardread", "the identity card could not be selected")},
    {VR7400_ERR_NO_ITEM, QT_TRANSLATE_NOOP("cardread", "the card does not hold this item")},
    {VR7400_ERR_ALREADY_OPEN, QT_TRANSLATE_NOOP("cardread", "the reader is open already")},
    {VR7400_ERR_DECRYPT, QT_TRANSLATE_NOOP("cardread", "decryption failed")},
    {VR7400_ERR_UNSUPPORTED, QT_TRANSLATE_NOOP("cardread", "the device does not support this")},
    {VR7400_ERR_PREREAD,
     QT_TRANSLATE_NOOP("cardread",
                       "the card was taken away during the read, or the read was cut short")},
    {VR7400_ERR_LOGIN, QT_TRANSLATE_NOOP("cardread", "the SAM service refused the login")},
    {VR7400_ERR_BUSY, QT_TRANSLATE_NOOP("cardread", "the reader is busy with another read")},
    {VR7400_ERR_STATE, QT_TRANSLATE_NOOP("cardread", "the reader is in the wrong state for that")},
};

void record(Status status, int code, const QString& what, const QString& cause) {
    // An empty cause falls back to the table, so the kept failure holds finished text and
    // printJson need not look it up again.
    const QString because = cause.isEmpty() ? causeOf(code) : cause;
    if (!jsonOutput) {
        QTextStream err(stderr);
        // Qt 5 would otherwise encode in the locale's codec, which may lack the characters of the
        // library's messages.
        err.setCodec("UTF-8");
        err << "cardread: ";
        if (!what.isEmpty())
            err << what << ": ";
        err << because;
        // A usage error is explained by its cause alone; the result code would tell the user
        // nothing more.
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

// A code without a row in the table still gets a text, with its number in it.
QString causeOf(int code) {
    for (const CodeCause& entry : Causes) {
        if (entry.code == code)
            return Text::tr(entry.cause);
    }
    return Text::tr("the reader reported result %1").arg(code);
}

// VR7400_ERR_READ_CARD and VR7400_ERR_NO_CARD are recorded with status 4 and any other code with
// 1, so a script can tell an empty reader from a broken one.
void reader(const QString& what, int code, const QString& cause) {
    record(code == VR7400_ERR_READ_CARD || code == VR7400_ERR_NO_CARD ? NoCard : Failed, code, what,
           cause);
}

// Only VR7400_ERR_OPEN_PORT is taken as "no reader" (status 3). Other codes, such as a refused
// login, go through reader() and get their cause from the table.
void open(int type, int code) {
    const QString what = Text::tr("opening reader type %1").arg(type);
    if (code == VR7400_ERR_OPEN_PORT)
#if defined(Q_OS_WIN)
        record(NoReader, code, what,
               Text::tr("no reader found (is it plugged in, and does it have a driver libusb can "
                        "open: WinUSB from the reader's own installer, or the maker's driver?)"));
#else
        record(NoReader, code, what,
               Text::tr("no reader found (is it plugged in, and may this user open it? "
                        "see the udev rule)"));
#endif
    else
        reader(what, code);
}

void usage(const QString& cause) {
    record(Usage, VR7400_ERR_PARAMETER, QString(), cause);
}

// The status of its own is what lets finish() in main.cpp print the report although the result is
// not 0.
void notBlank(const QString& what, int code) {
    record(NotBlank, code, what, Text::tr("the SIM card is written already"));
}

void file(const QString& what, const QString& cause, int code) {
    record(Failed, code, what, cause);
}

// Leaves the kept failure and the exit status alone. It prints with --json too, but on standard
// error, so the object on standard output stays whole.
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
    // The cause is joined as on the error line, e.g. "reading the card: no card on the reader";
    // for a usage error, where `what` is empty, it stands alone without the colon.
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
