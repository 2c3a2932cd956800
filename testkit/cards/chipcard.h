#pragma once

#include "samplecards.h"

#include <QByteArray>
#include <QMap>
#include <QVector>

// The identity card's chip as the test kit simulates it: its files, its keyed answers to the two
// authentication commands, and the fixed order of card commands a shared reader runs once a card
// is selected. The emulated card and the simulated SAM unit both work from this; the product's
// relay keeps a table of its own, so that a wrong entry on either side fails a test.
namespace CardKit {
namespace Chip {

constexpr quint16 InfoFile = 0x6002;        // 32 bytes: serial number and chip data
constexpr quint16 ManagementFile = 0x6011;  // 214 bytes: serial number, block lengths
constexpr quint16 TextFile = 0x6012;        // 256 bytes: the text block
constexpr quint16 PhotoFile = 0x6013;       // 1024 bytes: the compressed photo
constexpr quint16 FingerprintFile = 0x6021; // 1024 bytes: fingerprint data, zero-filled
constexpr int FullFingerprint = 1024;
constexpr int ChallengeSize = 8;

// Status words ending a card answer.
constexpr quint16 SwSuccess = 0x9000;
constexpr quint16 SwSecurityNotSatisfied = 0x6982; // read before a successful authentication
constexpr quint16 SwVerificationFailed = 0x6300;   // EXTERNAL AUTHENTICATE with a wrong value
constexpr quint16 SwFileNotFound = 0x6A82;
constexpr quint16 SwWrongOffset = 0x6B00;
constexpr quint16 SwWrongLength = 0x6700;
constexpr quint16 SwNotSupported = 0x6D00;

// The chip's files for a sample card; the fingerprint file holds `fingerprintLength` bytes of the
// card's fingerprint data and zeros after them.
QMap<quint16, QByteArray> files(const SampleCard& card, int fingerprintLength = FullFingerprint);
QByteArray serialNumber(const SampleCard& card);

// What the management file declares.
struct BlockLengths {
    int text = 0;
    int photo = 0;
    int fingerprint = 0;
};
bool readBlockLengths(const QByteArray& managementFile, BlockLengths* lengths);

// The key a test card shares with the simulated SAM unit (16 bytes).
QByteArray defaultKey();
// The card's 8-byte answer to INTERNAL AUTHENTICATE with `challenge`, and the 8-byte value
// EXTERNAL AUTHENTICATE must carry after the card gave `challenge` to GET CHALLENGE.
QByteArray internalAuthentication(const QByteArray& key, const QByteArray& challenge);
QByteArray externalAuthentication(const QByteArray& key, const QByteArray& challenge);

enum class StepKind {
    Reqb,
    Attrib,
    Select,
    ReadBinary,
    InternalAuthenticate,
    GetChallenge,
    ExternalAuthenticate
};

struct Step {
    StepKind kind;
    quint16 file = 0;   // Select: the file; ReadBinary: the file read
    quint16 offset = 0; // ReadBinary
    int length = 0;     // ReadBinary, GetChallenge
};

constexpr int FirstReadStep = 3; // the select of the info file, written by the reader's host
constexpr int LastStep = 44;
// Steps 1 to LastStep; index 0 is unused.
const QVector<Step>& steps();
// The command body of a step (the authentication commands with `value` as their 8 data bytes).
QByteArray command(const Step& step, const QByteArray& value = QByteArray(8, '\0'));

// Card commands as bytes.
QByteArray reqbCommand();
QByteArray attribCommand();
QByteArray selectCommand(quint16 file);
QByteArray readBinaryCommand(quint16 offset, int length);
QByteArray getChallengeCommand(int length);
// Header and the first data byte of the two authentication commands; 8 value bytes follow.
QByteArray internalAuthenticateHeader();
QByteArray externalAuthenticateHeader();

// One chip: answers card commands (data followed by the two status bytes) from its files. Reading
// the files behind the info file needs a successful EXTERNAL AUTHENTICATE since the last ATTRIB.
class Card {
public:
    explicit Card(const SampleCard& card, int fingerprintLength = FullFingerprint,
                  const QByteArray& key = defaultKey());

    QByteArray respond(const QByteArray& command);
    // The challenge the last GET CHALLENGE returned (empty before one).
    QByteArray lastChallenge() const { return challenge_; }

private:
    QByteArray readBinary(quint16 offset, int length);

    QMap<quint16, QByteArray> files_;
    QByteArray key_;
    QByteArray serial_;
    quint16 selected_ = 0;
    QByteArray challenge_;
    bool authenticated_ = false;
};

QByteArray withStatus(const QByteArray& data, quint16 sw);

} // namespace Chip
} // namespace CardKit
