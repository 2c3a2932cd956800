/*
 * Plays the security module's side of a card read as a state machine driven by client messages.
 * handle() sorts each message into a read request, a card answer or a PREREAD batch, and what must
 * be remembered between them sits in attempt_. The first batch resets that state, the read request
 * draws a challenge, the card's answer is compared with a locally computed one, and later batches
 * are stored by step until finish() rebuilds the files into the reply. bind() has to come before
 * handle(), because it sets the samvID that messages are compared with and refills the count of
 * planned failures.
 */
#include "samunit.h"

#include "samvprotocal.h"
#include "serviceconfig.h"
#include "servicemessages.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>

namespace SamService {

using namespace ServiceMessages;
using namespace CardKit::Chip;

namespace {
constexpr int StatusVerificationFailed = 0x33;
constexpr int StatusReadFailed = 0x41;
constexpr int StatusChallengeFailed = 0x47;
// The read request belongs directly after {"3","4"}, when exactly one batch has been counted.
constexpr int ReadRequestPrereadBatches = 1;

// Both ends are included: range(8, 16) gives nine steps, and a first above last gives an empty
// list.
QList<int> range(int first, int last) {
    QList<int> steps;
    for (int step = first; step <= last; ++step)
        steps << step;
    return steps;
}

QString keysText(const QList<int>& steps) {
    QStringList keys;
    for (int step : steps)
        keys << stepKey(step);
    return QLatin1Char('{') + keys.join(QLatin1Char(',')) + QLatin1Char('}');
}

// A frame handed over as the reader's raw bytes (its last packet's fill bytes may follow).
bool decodeRaw(const QByteArray& raw, SAMVProtocal& frame) {
    // The order matters: decode() runs only on bytes that check() accepted with 0.
    return frame.check(raw) == 0 && frame.decode(raw);
}

// Type 2 marks card traffic in both directions: handle() recognises the client's card answers by
// the same value, while the read request carries type 1.
QByteArray cardCommandFrame(const QByteArray& command) {
    SAMVProtocal frame;
    frame.preambleType = 2;
    frame.data = command;
    return frame.encode();
}

// The status word is the last two bytes, high byte first, so an answer ending in 90 00 gives
// 0x9000. Anything shorter than two bytes gives 0 instead of reading in front of the buffer.
quint16 statusWord(const QByteArray& answer) {
    if (answer.size() < 2)
        return 0;
    return qFromBigEndian<quint16>(answer.constData() + answer.size() - 2);
}

} // namespace

// onBatch() uses its count of received batches as the index of the next expected entry, and its
// switch names the entries by position from 1. Reordering or splitting a batch here therefore
// means changing those case labels too.
const QList<QList<int>>& prereadBatches() {
    static const QList<QList<int>> batches = {{3, 4},       {6},           {7},
                                              range(8, 16), range(17, 30), range(31, LastStep)};
    return batches;
}

// The config is kept by reference, so it must outlive the unit. The MAC ends in the low two bytes
// of the number: unit 258 (0x0102) gets 02:00:5e:10:01:02.
SamUnit::SamUnit(int number, const Config& config, QObject* parent)
    : QObject(parent), config_(config), token_(QStringLiteral("samv-unit-%1").arg(number)),
      mac_(QStringLiteral("02:00:5e:10:%1:%2")
               .arg(number >> 8 & 0xff, 2, 16, QLatin1Char('0'))
               .arg(number & 0xff, 2, 16, QLatin1Char('0'))) {}

void SamUnit::assign(int client) {
    owner_ = client;
    bound_ = false;
}

// The planned failures are refilled per binding, not per attempt. With failReplies 2, the first
// two attempts on a binding fail and the third can succeed.
void SamUnit::bind(quint32 samvId) {
    bound_ = true;
    samvId_ = samvId;
    failuresLeft_ = config_.failReplies;
    attempt_ = Attempt();
}

void SamUnit::release() {
    owner_ = 0;
    bound_ = false;
    attempt_ = Attempt();
}

QByteArray SamUnit::key() const {
    return config_.cardKey.isEmpty() ? defaultKey() : config_.cardKey;
}

void SamUnit::handle(const QJsonObject& msg) {
    const QString type = msg.value(Key::Type).toString();
    // JSON numbers are doubles, which hold every 32-bit ID exactly. A missing ID reads as -1,
    // which no unsigned ID equals. A mismatch is only reported; the message is still handled.
    if (msg.value(Key::SamvId).toDouble(-1) != double(samvId_))
        emit protocolError(QStringLiteral("%1 with samvID %2, bound as %3")
                               .arg(type, msg.value(Key::SamvId).toVariant().toString())
                               .arg(samvId_));
    if (type == Type::Preread) {
        QList<int> steps;
        bool unknownKey = false;
        for (const QString& key : msg.keys()) {
            if (key == Key::Type || key == Key::SamvId)
                continue;
            const int step = stepOfKey(key);
            unknownKey = unknownKey || step == 0;
            steps << step;
        }
        // The object lists its keys in text order, where "10" comes before "8", so the steps need
        // a numeric sort before they can equal a batch such as 8 to 16.
        std::sort(steps.begin(), steps.end());
        if (unknownKey)
            steps.clear(); // matches no batch
        onBatch(msg, steps);
        return;
    }
    // VRIDLP: the read request or the card's answer to INTERNAL AUTHENTICATE.
    const QByteArray raw = QByteArray::fromBase64(msg.value(Key::Data).toString().toLatin1());
    SAMVProtocal frame;
    if (!decodeRaw(raw, frame)) {
        emit protocolError(
            QStringLiteral("VRIDLP data is not a frame: %1").arg(QString::fromLatin1(raw.toHex())));
        // The awaited authentication answer came damaged: it cannot verify.
        if (!attempt_.internalChallenge.isEmpty() && !attempt_.internalVerified &&
            !attempt_.finished)
            fail(StatusVerificationFailed);
        return;
    }
    // The same bytes are decoded again as an input frame, since only that form has the command and
    // parameter. A type 1 frame with another command, or with data, ends in the protocol error
    // below.
    SAMVInputProtocal request;
    if (frame.preambleType == 1 && request.decode(raw) && request.cmd == ReadRequestCommand &&
        request.para == ReadRequestParameter && request.data.isEmpty()) {
        onReadRequest();
    } else if (frame.preambleType == 2) {
        onInternalAnswer(frame.data);
    } else {
        emit protocolError(QStringLiteral("VRIDLP frame is neither the read request nor a card "
                                          "answer: %1")
                               .arg(QString::fromLatin1(raw.toHex())));
    }
}

void SamUnit::onReadRequest() {
    if (!attempt_.started || attempt_.batches != ReadRequestPrereadBatches || attempt_.requested) {
        emit protocolError(QStringLiteral("read request not right after the first PREREAD batch"));
        if (!attempt_.started || attempt_.requested)
            return; // nothing to read yet, or this attempt's read is under way
    }
    // Set before the silent check, so a silent unit still announces the request. Its challenge
    // stays empty, and a later card answer is then reported as not pending.
    attempt_.requested = true;
    emit readRequested();
    if (config_.unit == Config::Unit::Silent || attempt_.finished)
        return;
    if (config_.failAt == Config::FailAt::Request && failuresLeft_ > 0) {
        --failuresLeft_;
        fail(config_.failStatus);
        return;
    }
    // generate() fills only bytes that exist, hence the resize first. From here on a non-empty
    // challenge also means that an authentication answer is awaited.
    attempt_.internalChallenge.resize(ChallengeSize);
    QRandomGenerator::global()->generate(attempt_.internalChallenge.begin(),
                                         attempt_.internalChallenge.end());
    if (config_.unitCommands == Config::UnitCommands::All)
        sendCommands(3, 4);
    sendCommands(5, 5, attempt_.internalChallenge);
}

void SamUnit::onInternalAnswer(const QByteArray& answer) {
    if (!attempt_.requested || attempt_.internalChallenge.isEmpty() || attempt_.internalVerified) {
        emit protocolError(QStringLiteral("card answer without a pending INTERNAL AUTHENTICATE"));
        return;
    }
    // After a failure the reply has already gone out, so a late answer is dropped without a second
    // one.
    if (attempt_.finished)
        return;
    // The status word is part of the comparison: a correct authentication value with any other
    // status fails as well.
    const QByteArray expected =
        withStatus(internalAuthentication(key(), attempt_.internalChallenge), SwSuccess);
    if (answer != expected) {
        qInfo().nospace().noquote() << token_ << ": INTERNAL AUTHENTICATE answer does not verify";
        fail(StatusVerificationFailed);
        return;
    }
    attempt_.internalVerified = true;
    if (config_.unitCommands == Config::UnitCommands::All)
        sendCommands(6, 6);
}

void SamUnit::onBatch(const QJsonObject& msg, const QList<int>& steps) {
    const QList<QList<int>>& batches = prereadBatches();
    // The first batch is accepted at any point, even in the middle of an attempt. failuresLeft_
    // lives outside Attempt, so restarting does not give the client a new set of failures.
    if (steps == batches.first()) {
        attempt_ = Attempt(); // a new attempt: the client selected the card again
        attempt_.started = true;
    } else if (!attempt_.started) {
        emit protocolError(
            QStringLiteral("PREREAD %1 before the first batch").arg(keysText(steps)));
        return;
    } else if (attempt_.batches >= batches.size() ||
               (attempt_.batches == batches.size() - 1 && !attempt_.fingerprintExpected) ||
               steps != batches.at(attempt_.batches)) {
        const QString expected = attempt_.batches < batches.size() && attempt_.fingerprintExpected
                                     ? keysText(batches.at(attempt_.batches))
                                     : QStringLiteral("no further batch");
        emit protocolError(
            QStringLiteral("PREREAD %1, expected %2").arg(keysText(steps), expected));
        // A wrong batch does not raise the count, and an attempt that has already finished gets no
        // second reply.
        if (!attempt_.finished)
            fail(StatusReadFailed);
        return;
    }
    const int number = ++attempt_.batches;
    emit batchReceived(number);

    // A rejected batch ends the attempt through its non-zero result alone; no VRIDLP reply
    // follows.
    if (number == config_.prereadRejectBatch && config_.prereadReject != 0 && !attempt_.finished) {
        attempt_.finished = true;
        emit send({{Key::Type, Type::Preread}, {Key::Result, config_.prereadReject}});
        return;
    }
    // This acknowledges the batch's keys only. Bad contents are found afterwards and reported by a
    // separate VRIDLP reply.
    emit send({{Key::Type, Type::Preread}, {Key::Result, 0}});
    if (attempt_.finished)
        return; // the rest of a failed attempt's pre-read: checked for its keys only
    if (!storeAnswers(msg, steps)) {
        fail(StatusReadFailed);
        return;
    }
    switch (number) {
    case 2: { // {"6"}: the card's challenge
        if (!attempt_.internalVerified) {
            emit protocolError(
                QStringLiteral("PREREAD {6} before the INTERNAL AUTHENTICATE answer"));
            fail(StatusReadFailed);
            return;
        }
        const QByteArray answer = attempt_.answers.value(6);
        // storeAnswers() judges only Select and ReadBinary steps, so the challenge's size and
        // status are tested here, before its two status bytes are cut off.
        if (answer.size() != ChallengeSize + 2 || statusWord(answer) != SwSuccess) {
            fail(StatusChallengeFailed);
            return;
        }
        sendCommands(7, 7, externalAuthentication(key(), answer.left(ChallengeSize)));
        break;
    }
    case 3: // {"7"}: the card accepted EXTERNAL AUTHENTICATE
        if (attempt_.answers.value(7) != withStatus(QByteArray(), SwSuccess)) {
            qInfo().nospace().noquote() << token_ << ": the card refused EXTERNAL AUTHENTICATE";
            fail(StatusVerificationFailed);
            return;
        }
        if (config_.unitCommands == Config::UnitCommands::All)
            sendCommands(8, LastStep);
        break;
    case 4: { // the management file and the text: is a whole fingerprint pre-read coming?
        if (!readBlockLengths(fileData(ManagementFile, 0xffff), &attempt_.lengths)) {
            fail(StatusReadFailed);
            return;
        }
        // The reader stops after the first fingerprint chunk that begins with six zero bytes. The
        // file holds zeros after the fingerprint, so a short one ends the pre-read before the last
        // step, and its last batch never comes.
        for (int step : batches.last()) {
            // A chunk starting at or after the fingerprint's end holds only zeros. With a length
            // of 1000, the data fills offsets 0 to 999, so a chunk at 1000 stops the reader. The
            // last step is left out because stopping there shortens nothing.
            const Step& read = CardKit::Chip::steps().at(step);
            if (step < LastStep && read.kind == StepKind::ReadBinary &&
                read.offset >= attempt_.lengths.fingerprint)
                attempt_.fingerprintExpected = false;
        }
        break;
    }
    case 5:
        if (!attempt_.fingerprintExpected)
            finish();
        break;
    case 6:
        finish();
        break;
    default:
        break;
    }
}

// Stops at the first bad answer, leaving earlier ones of the batch stored; the caller then fails
// the attempt, so they are not used for a reply.
bool SamUnit::storeAnswers(const QJsonObject& msg, const QList<int>& steps) {
    for (int step : steps) {
        const QByteArray raw =
            QByteArray::fromBase64(msg.value(stepKey(step)).toString().toLatin1());
        SAMVProtocal frame;
        if (!decodeRaw(raw, frame)) {
            emit protocolError(QStringLiteral("PREREAD %1 is not a frame: %2")
                                   .arg(step)
                                   .arg(QString::fromLatin1(raw.toHex())));
            return false;
        }
        const Step& expected = CardKit::Chip::steps().at(step);
        const QByteArray& answer = frame.data;
        bool good = true;
        // A read must return exactly the length asked for plus two status bytes, so a short read
        // fails even when its status reports success.
        if (expected.kind == StepKind::Select)
            good = answer == withStatus(QByteArray(), SwSuccess);
        else if (expected.kind == StepKind::ReadBinary)
            good = answer.size() == expected.length + 2 && statusWord(answer) == SwSuccess;
        if (!good) {
            qInfo().nospace().noquote() << token_ << ": step " << step << " answered "
                                        << answer.toHex(' ') << ", not what the card gives";
            return false;
        }
        attempt_.answers.insert(step, answer);
    }
    return true;
}

// The map runs in ascending step order, so chunks join correctly as long as a file's steps are
// listed by rising offset. The final cut removes padding after the real length; a length beyond
// the data, such as 0xffff, returns everything read.
QByteArray SamUnit::fileData(quint16 file, int length) const {
    QByteArray data;
    for (auto it = attempt_.answers.begin(); it != attempt_.answers.end(); ++it) {
        const Step& step = CardKit::Chip::steps().at(it.key());
        if (step.kind == StepKind::ReadBinary && step.file == file)
            data += it.value().left(it.value().size() - 2);
    }
    return data.left(length);
}

void SamUnit::sendCommands(int first, int last, const QByteArray& value) {
    for (int step = first; step <= last; ++step) {
        const QByteArray frame = cardCommandFrame(command(CardKit::Chip::steps().at(step), value));
        emit send({{Key::Type, Type::Vridlp}, {Key::Data, QString::fromLatin1(frame.toBase64())}});
    }
}

void SamUnit::finish() {
    // A planned failure is spent only here or in onReadRequest(), so each one costs the client a
    // whole attempt.
    if (failuresLeft_ > 0) {
        --failuresLeft_;
        fail(config_.failStatus);
        return;
    }
    // When the last batch is not due, the fingerprint goes out as an empty block.
    const QByteArray fingerprint = attempt_.fingerprintExpected
                                       ? fileData(FingerprintFile, attempt_.lengths.fingerprint)
                                       : QByteArray();
    attempt_.finished = true;
    QByteArray message =
        CardKit::withLengths({fileData(TextFile, attempt_.lengths.text),
                              fileData(PhotoFile, attempt_.lengths.photo), fingerprint});
    if (config_.unit == Config::Unit::Short)
        message.truncate(4); // not even the three lengths
    reply(StatusSuccess, message);
}

void SamUnit::fail(int status) {
    // Set before the signals go out, so a slot that calls straight back into the unit already
    // finds the attempt closed.
    attempt_.finished = true;
    reply(status, QByteArray());
}

void SamUnit::reply(int status, const QByteArray& data) {
    SAMVOutputProtocal frame;
    frame.sw3 = quint8(status);
    frame.data = data;
    emit send(
        {{Key::Type, Type::Vridlp}, {Key::Data, QString::fromLatin1(frame.encode().toBase64())}});
    emit replied(status, data);
}

} // namespace SamService
