#pragma once

#include <QChar>
#include <QString>

// The kinds of card the readers accept and where each keeps its fields in the
// 256-byte text block (UCS-2 little-endian). The card-type character at byte
// 248 tells the kinds apart; the resident identity card leaves it blank.
namespace CardLayouts {

// The record's text fields a layout can fill.
enum class Field {
    Name, // the Chinese name (on the 2017 foreigner's card, blank when it has none)
    Sex,
    Nation,
    Born,
    Address,
    CardNo,
    IssuedAt,
    EffectedDate,
    ExpiredDate,
    EnglishName,
    Nationality,
    PassNumber,
    IssueCount,
    CardVersion,
    AuthorityCode
};
constexpr int FieldCount = int(Field::AuthorityCode) + 1;

// Shape and check character of the card number, by kind.
enum class NumberRule {
    Citizen,       // 17 digits and a MOD 11-2 check character
    Permit,        // as a citizen's, beginning 810000, 820000 or 830000
    Foreigner2017, // 3 capital letters (the nationality) and 12 digits
    Foreigner2023  // as a citizen's, beginning with 9
};

struct Slot {
    Field field;
    int offset; // in bytes
    int bytes;
};

struct Layout {
    const char* kind;        // the record's cardKind: "" for the resident card
    const char* description; // for log lines
    const Slot* places;
    int placeCount;
    NumberRule numberRule;
    bool hasNation;
};

constexpr int TypeOffset = 248; // bytes: the card-type character

// The layout of a text block (as UTF-16 characters). A blank (or zero)
// type character is the resident card, or the 2023 foreigner's card when
// the number at the resident position begins with 9. An unknown type
// character gives the resident layout and sets `unknownType`.
const Layout& identify(const QString& block, QChar* unknownType);
const Layout& resident();

// Whether `number` (trimmed) has the shape and check character of its kind.
bool numberMatches(NumberRule rule, const QString& number);
// The number as a log line may show it: the first six and the last
// character, the others as "*".
QString maskedNumber(const QString& number);

} // namespace CardLayouts
