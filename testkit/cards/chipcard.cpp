/*
 * Models a sample card's chip together with the commands a reader sends to it. The card's data is
 * laid out as numbered files, a fixed step table gives the order of selects, authentication and
 * reads, and each step is turned into command bytes. Card recognises those bytes with the same
 * builders and answers from its files, keeping the selected file, the open challenge and the
 * authentication state between commands. Both sides derive authentication values from a shared
 * key, so a change to a builder or to the value's size affects reader and card alike.
 */
#include "chipcard.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

namespace CardKit {
namespace Chip {

namespace {
constexpr int InfoFileSize = 32;
constexpr int ManagementFileSize = 214;
constexpr int BlockLengthsOffset = 8;
constexpr int AuthValueSize = 8;

// The READ BINARY lengths after each file's select, in step order.
struct FileReads {
    quint16 file;
    QVector<int> lengths;
};
// Twelve reads of 80 bytes and one of 64 make 1024 bytes.
const QVector<int> LargeFileReads = {0x50, 0x50, 0x50, 0x50, 0x50, 0x50, 0x50,
                                     0x50, 0x50, 0x50, 0x50, 0x50, 0x40};

QVector<Step> buildSteps() {
    // Steps count from 1: the handshake and authentication take 1 to 7, and the management file's
    // select is step 8. Inserting a step shifts the index of all later ones.
    QVector<Step> table(1); // index 0 unused
    table << Step{StepKind::Reqb} << Step{StepKind::Attrib} << Step{StepKind::Select, InfoFile}
          << Step{StepKind::ReadBinary, InfoFile, 0, 0x20} << Step{StepKind::InternalAuthenticate}
          << Step{StepKind::GetChallenge, 0, 0, ChallengeSize}
          << Step{StepKind::ExternalAuthenticate};
    // The lengths must add up to no more than the file holds, or the card refuses the last read.
    // For the management file 80 + 80 + 54 = 214, exactly ManagementFileSize.
    const FileReads reads[] = {{ManagementFile, {0x50, 0x50, 0x36}},
                               {TextFile, {0x50, 0x50, 0x50, 0x10}},
                               {PhotoFile, LargeFileReads},
                               {FingerprintFile, LargeFileReads}};
    for (const FileReads& file : reads) {
        table << Step{StepKind::Select, file.file};
        quint16 offset = 0;
        for (int length : file.lengths) {
            table << Step{StepKind::ReadBinary, file.file, offset, length};
            offset += quint16(length);
        }
    }
    return table;
}

QByteArray pattern(int size, int seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251 + 1); // never zero: no early end inside a file
    return bytes;
}

// Takes the first 8 bytes of an HMAC-SHA-256. The label makes internal and external authentication
// give different values for the same key and challenge.
QByteArray mac(const QByteArray& key, const QByteArray& label, const QByteArray& challenge) {
    return QMessageAuthenticationCode::hash(label + challenge, key, QCryptographicHash::Sha256)
        .left(AuthValueSize);
}

void appendBigEndian(QByteArray& bytes, quint16 value) {
    char raw[2];
    qToBigEndian(value, raw);
    bytes.append(raw, 2);
}
} // namespace

// Derived from the card number, so the same card shows the same serial on every run.
QByteArray serialNumber(const SampleCard& card) {
    return QCryptographicHash::hash(card.cardNo.toLatin1(), QCryptographicHash::Sha256).left(8);
}

QMap<quint16, QByteArray> files(const SampleCard& card, int fingerprintLength) {
    const QByteArray serial = serialNumber(card);
    const QByteArray text = textBlock(card);
    const QByteArray photo = wltPhoto(card);
    // Clamped before use, because this length is both recorded in the management file and used to
    // cut the data.
    fingerprintLength = qBound(0, fingerprintLength, FullFingerprint);

    QByteArray management = serial;
    // The 8-byte serial puts these three lengths at offsets 8, 10 and 12, where readBlockLengths
    // looks for them.
    appendBigEndian(management, quint16(text.size()));
    appendBigEndian(management, quint16(photo.size()));
    appendBigEndian(management, quint16(fingerprintLength));
    management += pattern(ManagementFileSize - management.size(), 0x11);

    QByteArray fingerprintFile = fingerprint(card).left(fingerprintLength);
    // Zeros fill the file up to FullFingerprint, so its size does not reveal the recorded length;
    // readers get that from the management file.
    fingerprintFile.append(QByteArray(FullFingerprint - fingerprintFile.size(), '\0'));

    return {{InfoFile, serial + pattern(InfoFileSize - serial.size(), 0x02)},
            {ManagementFile, management},
            {TextFile, text},
            {PhotoFile, photo},
            {FingerprintFile, fingerprintFile}};
}

// Needs the first 14 bytes, so the first 80-byte read is enough. On false the output is left
// untouched. Bytes 01 00 give 256.
bool readBlockLengths(const QByteArray& managementFile, BlockLengths* lengths) {
    if (managementFile.size() < BlockLengthsOffset + 6)
        return false;
    const uchar* raw = reinterpret_cast<const uchar*>(managementFile.constData());
    lengths->text = qFromBigEndian<quint16>(raw + BlockLengthsOffset);
    lengths->photo = qFromBigEndian<quint16>(raw + BlockLengthsOffset + 2);
    lengths->fingerprint = qFromBigEndian<quint16>(raw + BlockLengthsOffset + 4);
    return true;
}

QByteArray defaultKey() {
    return QByteArrayLiteral("cardkit test key");
}

QByteArray internalAuthentication(const QByteArray& key, const QByteArray& challenge) {
    return mac(key, QByteArrayLiteral("internal"), challenge);
}

QByteArray externalAuthentication(const QByteArray& key, const QByteArray& challenge) {
    return mac(key, QByteArrayLiteral("external"), challenge);
}

const QVector<Step>& steps() {
    static const QVector<Step> table = buildSteps();
    return table;
}

QByteArray reqbCommand() {
    return QByteArray::fromHex("050000");
}

QByteArray attribCommand() {
    return QByteArray::fromHex("1d0000000000080108");
}

QByteArray selectCommand(quint16 file) {
    QByteArray bytes = QByteArray::fromHex("00a4000002");
    appendBigEndian(bytes, file);
    return bytes;
}

// Offset 80 with length 80 gives 80 b0 00 50 50. The length travels in one byte, so it must stay
// within 0 to 255.
QByteArray readBinaryCommand(quint16 offset, int length) {
    QByteArray bytes = QByteArray::fromHex("80b0");
    appendBigEndian(bytes, offset);
    bytes.append(char(length));
    return bytes;
}

QByteArray getChallengeCommand(int length) {
    return QByteArray::fromHex("00840000") + char(length);
}

// The 0a counts ten data bytes: f0 00 and the 8-byte value the caller appends.
QByteArray internalAuthenticateHeader() {
    return QByteArray::fromHex("008800520af000");
}

QByteArray externalAuthenticateHeader() {
    return QByteArray::fromHex("008200520af001");
}

// The value matters just for the two authenticate steps: the reader's challenge for the internal
// one, the answer to the card's challenge for the external one.
QByteArray command(const Step& step, const QByteArray& value) {
    switch (step.kind) {
    case StepKind::Reqb:
        return reqbCommand();
    case StepKind::Attrib:
        return attribCommand();
    case StepKind::Select:
        return selectCommand(step.file);
    case StepKind::ReadBinary:
        return readBinaryCommand(step.offset, step.length);
    case StepKind::InternalAuthenticate:
        return internalAuthenticateHeader() + value;
    case StepKind::GetChallenge:
        return getChallengeCommand(step.length);
    case StepKind::ExternalAuthenticate:
        return externalAuthenticateHeader() + value;
    }
    return QByteArray();
}

QByteArray withStatus(const QByteArray& data, quint16 sw) {
    QByteArray bytes = data;
    appendBigEndian(bytes, sw);
    return bytes;
}

Card::Card(const SampleCard& card, int fingerprintLength, const QByteArray& key)
    : files_(files(card, fingerprintLength)), key_(key), serial_(serialNumber(card)) {}

QByteArray Card::respond(const QByteArray& command) {
    if (command == reqbCommand())
        return QByteArray::fromHex("50") + serial_.left(4) + QByteArray::fromHex("00000000008171");
    // ATTRIB starts a new session: selection, challenge and authentication are all dropped. Its
    // reply, like the one to REQB, carries no status word.
    if (command == attribCommand()) {
        selected_ = 0;
        challenge_.clear();
        authenticated_ = false;
        return QByteArray::fromHex("08");
    }
    const QByteArray internal = internalAuthenticateHeader();
    const QByteArray external = externalAuthenticateHeader();
    if (command.startsWith(internal) && command.size() == internal.size() + AuthValueSize)
        return withStatus(internalAuthentication(key_, command.mid(internal.size())), SwSuccess);
    if (command.startsWith(external) && command.size() == external.size() + AuthValueSize) {
        // Without an open challenge this fails even if the value would match, and a failed attempt
        // also ends an earlier authentication.
        authenticated_ = !challenge_.isEmpty() &&
                         command.mid(external.size()) == externalAuthentication(key_, challenge_);
        challenge_.clear(); // one attempt per challenge
        return withStatus(QByteArray(), authenticated_ ? SwSuccess : SwVerificationFailed);
    }
    if (command.size() == 5 && command.startsWith(QByteArray::fromHex("00840000"))) {
        // The length byte is read unsigned, giving 0 to 255. A zero length leaves the challenge
        // empty, so external authentication then fails.
        challenge_.resize(uchar(command.at(4)));
        QRandomGenerator::global()->generate(challenge_.begin(), challenge_.end());
        return withStatus(challenge_, SwSuccess);
    }
    if (command.size() == 7 && command.startsWith(QByteArray::fromHex("00a4000002"))) {
        const quint16 file = qFromBigEndian<quint16>(command.constData() + 5);
        // An unknown file leaves the earlier selection in place.
        if (!files_.contains(file))
            return withStatus(QByteArray(), SwFileNotFound);
        selected_ = file;
        return withStatus(QByteArray(), SwSuccess);
    }
    if (command.size() == 5 && command.startsWith(QByteArray::fromHex("80b0")))
        return readBinary(qFromBigEndian<quint16>(command.constData() + 2), uchar(command.at(4)));
    return withStatus(QByteArray(), SwNotSupported);
}

QByteArray Card::readBinary(quint16 offset, int length) {
    if (selected_ == 0)
        return withStatus(QByteArray(), SwFileNotFound);
    // The info file alone can be read before external authentication, which is why the steps read
    // it first.
    if (selected_ != InfoFile && !authenticated_)
        return withStatus(QByteArray(), SwSecurityNotSatisfied);
    const QByteArray& file = files_[selected_];
    if (offset >= file.size())
        return withStatus(QByteArray(), SwWrongOffset);
    // The sum is computed as int, so it cannot wrap at 65536. In the 214-byte file offset 160 with
    // length 54 passes, while 55 is refused whole rather than shortened.
    if (offset + length > file.size())
        return withStatus(QByteArray(), SwWrongLength);
    return withStatus(file.mid(offset, length), SwSuccess);
}

} // namespace Chip
} // namespace CardKit
