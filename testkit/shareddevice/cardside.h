#pragma once

#include "chipcard.h"
#include "frameresponder.h"

#include <QJsonObject>

#include <memory>

namespace SharedDevice {

// The card side of the shared reader: its radio front end with an identity card on it. Card
// commands arrive as frames with the preamble AA AA AA 5A A5 whose body is one command, and each
// answer is such a frame whose body is the card's answer (data, then the two status bytes). Once
// the host has written a step of the reader's fixed sequence that the host owns (the ATTRIB, the
// select of the info file, the two authentication commands), the reader runs the following steps
// on its own up to the next one the host must write, returning the answers in step order; it stops
// after the first fingerprint answer whose data begins with six zero bytes (a short fingerprint).
//
// Settings (the "sharedDevice" object; "card" and "noCard" also from the scenario's top level):
//   "card"               sample card id (default "tester")
//   "noCard"             true: no card on the reader, card commands go unanswered
//   "fingerprintLength"  bytes of fingerprint data on the card (default 1024); the rest of the file
//                        is zeros, so 880 or less ends the pre-read early
//   "cardKey"            the key the card shares with the SAM unit, hexadecimal (default: the test
//                        kit's, CardKit::Chip::defaultKey)
//   "cardFault"          "selectError": the ATTRIB is answered 6D 00 00
//                        "attribSilent": the ATTRIB goes unanswered
//                        "repeat": the answer of step "faultStep" is sent twice (once)
//                        "badAuth": INTERNAL AUTHENTICATE is answered with a wrong value
//                        "unplug": the device leaves the bus instead of answering step "faultStep"
//   "faultStep"          the step of "repeat" and "unplug" (default 4)
class CardSide : public FrameResponder {
public:
    enum class Fault { None, SelectError, AttribSilent, Repeat, BadAuth, Unplug };

    explicit CardSide(const QJsonObject& settings = {});
    ~CardSide() override;

    QList<QByteArray> answer(const QByteArray& frame) override;
    bool wantsUnplug() const override { return unplug_; }

    // The card answer framed as the reader sends it.
    static QByteArray frame(const QByteArray& body);

private:
    // Runs steps `first` to `last` of the sequence, appending each framed answer; false when the
    // sequence ended early (short fingerprint) or the device is leaving.
    bool run(int first, int last, QList<QByteArray>& answers);
    bool deliver(int step, const QByteArray& body, QList<QByteArray>& answers);

    std::unique_ptr<CardKit::Chip::Card> card_; // null: no card
    Fault fault_ = Fault::None;
    int faultStep_ = 4;
    bool faultUsed_ = false;
    bool unplug_ = false;
};

} // namespace SharedDevice
