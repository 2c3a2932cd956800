#pragma once

#include "vr7400reader_global.h"

#include <QStringList>

// The fixed card-command sequence of a remote card read. After the select the shared reader's
// device runs these commands against the card by itself and returns the answers in this order, so
// the relay numbers each answer by its step; the relay itself writes only the ATTRIB (step 2) and
// the select of the info file (step 3).
namespace ReadSteps {

constexpr int Count = 45; // entry 0 is a placeholder, steps 1 to 44 follow
constexpr int Attrib = 2;
constexpr int SelectInfo = 3;
constexpr int ReadInfo = 4;
constexpr int InternalAuthenticate = 5;
constexpr int GetChallenge = 6;
constexpr int ExternalAuthenticate = 7;
constexpr int SelectFingerprint = 31;
constexpr int Last = 44;

// The pre-read ships its cached answers after these steps (the last of the authentication, of
// the text file, of the photo file and of the fingerprint file).
constexpr bool endsBatch(int step) {
    return step == ExternalAuthenticate || step == 16 || step == 30 || step == Last;
}

// Every step as the hex text of its frame (preamble AA AA AA 5A A5, the card command as body);
// entry 0 is "0".
VR7400READER_EXPORT QStringList frames();

// The step of a card command the SAM unit may have the relay pass to the card: 5 for INTERNAL
// AUTHENTICATE, 7 for EXTERNAL AUTHENTICATE, each known by its class, instruction, parameters,
// length and key reference (00 88 00 52 0A F0 00, 00 82 00 52 0A F0 01) and exactly as long as
// its length byte says; 0 for any other command.
VR7400READER_EXPORT int authenticationStep(const QByteArray& command);

} // namespace ReadSteps
