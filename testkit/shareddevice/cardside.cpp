/*
 * Plays the identity card's side of a remote read: answer decodes a frame, hands its command to
 * the card and frames the reply. When the command is a step the host owns, run then carries on
 * through the steps the reader does itself. Apart from the replaced ATTRIB answer, replies reach
 * the list through deliver, which applies the repeat and unplug faults. The card object and the
 * fault flags carry over from one frame to the next.
 */
#include "cardside.h"

#include "samvprotocal.h"
// The test kit's scenario (usbemu has a header of the same name).
#include "../cards/scenario.h"

namespace SharedDevice {

namespace {
using namespace CardKit::Chip;

constexpr int EarlyEndZeros = 6;

CardSide::Fault faultNamed(const QString& name) {
    using Fault = CardSide::Fault;
    if (name == "selectError")
        return Fault::SelectError;
    if (name == "attribSilent")
        return Fault::AttribSilent;
    if (name == "repeat")
        return Fault::Repeat;
    if (name == "badAuth")
        return Fault::BadAuth;
    if (name == "unplug")
        return Fault::Unplug;
    return Fault::None;
}

// The first step the reader runs on its own after the host wrote `step`, and the last one before
// the host must write again.
struct Continuation {
    int first;
    int last;
};
// The default is an empty range: run starts at 0, is already past -1 and sends nothing more.
Continuation continuationAfter(int hostStep) {
    switch (hostStep) {
    case 3:
        return {4, 4};
    case 5:
        return {6, 6};
    case 7:
        return {8, LastStep};
    default:
        return {0, -1};
    }
}

// Which host-owned step `command` is (2, 3, 5, 7), or 0.
int hostStepOf(const QByteArray& command) {
    if (command == attribCommand())
        return 2;
    if (command == selectCommand(InfoFile))
        return 3;
    // The eight bytes after the header are not compared, so both authentication commands are
    // recognised by header and exact length, whatever value they carry.
    if (command.size() == internalAuthenticateHeader().size() + 8 &&
        command.startsWith(internalAuthenticateHeader()))
        return 5;
    if (command.size() == externalAuthenticateHeader().size() + 8 &&
        command.startsWith(externalAuthenticateHeader()))
        return 7;
    return 0;
}
} // namespace

CardSide::CardSide(const QJsonObject& settings) {
    const QJsonObject common = CardKit::scenario();
    // The device's own setting wins; the scenario's top level only supplies the default.
    const bool noCard = settings.value("noCard").toBool(common.value("noCard").toBool());
    if (!noCard) {
        const QString id = settings.value("card").toString(
            common.value("card").toString(QStringLiteral("tester")));
        const QString key = settings.value("cardKey").toString();
        card_ = std::make_unique<Card>(
            CardKit::sampleCard(id), settings.value("fingerprintLength").toInt(FullFingerprint),
            key.isEmpty() ? defaultKey() : QByteArray::fromHex(key.toLatin1()));
    }
    fault_ = faultNamed(settings.value("cardFault").toString());
    faultStep_ = settings.value("faultStep").toInt(faultStep_);
}

CardSide::~CardSide() = default;

QByteArray CardSide::frame(const QByteArray& body) {
    SAMVProtocal framed;
    framed.preambleType = 2;
    framed.data = body;
    return framed.encode();
}

QList<QByteArray> CardSide::answer(const QByteArray& frame) {
    QList<QByteArray> answers;
    SAMVProtocal command;
    if (!card_ || unplug_ || !command.decode(frame))
        return answers;
    const int hostStep = hostStepOf(command.data);
    if (hostStep == 2 && fault_ == Fault::AttribSilent)
        return answers;
    if (hostStep == 2 && fault_ == Fault::SelectError) {
        // The card still receives the ATTRIB, but its reply is dropped in favour of the fixed
        // bytes.
        card_->respond(command.data);
        answers << CardSide::frame(QByteArray::fromHex("6d0000"));
        return answers;
    }
    QByteArray body = card_->respond(command.data);
    // XOR with a non-zero constant changes the byte whatever it was, so the value cannot match by
    // chance.
    if (hostStep == 5 && fault_ == Fault::BadAuth)
        body[0] = char(body.at(0) ^ 0x5a);
    if (!deliver(hostStep, body, answers))
        return answers;
    const Continuation next = continuationAfter(hostStep);
    run(next.first, next.last, answers);
    return answers;
}

bool CardSide::run(int first, int last, QList<QByteArray>& answers) {
    for (int step = first; step <= last; ++step) {
        const QByteArray body = card_->respond(command(steps().at(step)));
        if (!deliver(step, body, answers))
            return false;
        const bool fingerprint = steps().at(step).kind == StepKind::ReadBinary &&
                                 steps().at(step).file == FingerprintFile;
        // Tested after deliver, so the host still gets this answer; only the steps behind it are
        // left out.
        if (fingerprint && body.startsWith(QByteArray(EarlyEndZeros, '\0')))
            return false;
    }
    return true;
}

bool CardSide::deliver(int step, const QByteArray& body, QList<QByteArray>& answers) {
    // Step 0 stands for commands outside the host's own steps, so a faultStep of 0 triggers
    // nothing. faultUsed_ limits the fault to one occurrence per object.
    const bool faultHere = step != 0 && step == faultStep_ && !faultUsed_;
    if (faultHere && fault_ == Fault::Unplug) {
        faultUsed_ = true;
        // Stays set for good: wantsUnplug reports it, and answer returns an empty list from then
        // on.
        unplug_ = true;
        return false;
    }
    answers << frame(body);
    if (faultHere && fault_ == Fault::Repeat) {
        faultUsed_ = true;
        answers << frame(body);
    }
    return true;
}

} // namespace SharedDevice
