#include "cardlayouts.h"

namespace CardLayouts {

namespace {
using F = Field;

constexpr Slot ResidentSlots[] = {
    {F::Name, 0, 30},          {F::Sex, 30, 2},
    {F::Nation, 32, 4},        {F::Born, 36, 16},
    {F::Address, 52, 70},      {F::CardNo, 122, 36},
    {F::IssuedAt, 158, 30},    {F::EffectedDate, 188, 16},
    {F::ExpiredDate, 204, 16},
};

// "I": the foreign permanent resident ID card of 2017. No address, no nation,
// no issuing authority's name (only its code).
constexpr Slot Foreigner2017Slots[] = {
    {F::EnglishName, 0, 120},   {F::Sex, 120, 2},   {F::CardNo, 122, 30},
    {F::Nationality, 152, 6},   {F::Name, 158, 30}, {F::EffectedDate, 188, 16},
    {F::ExpiredDate, 204, 16},  {F::Born, 220, 16}, {F::CardVersion, 236, 4},
    {F::AuthorityCode, 240, 8},
};

// "J": the residence permit for Hong Kong, Macao and Taiwan residents: the
// resident card's places without the nation, then the travel permit's number.
constexpr Slot PermitSlots[] = {
    {F::Name, 0, 30},           {F::Sex, 30, 2},           {F::Born, 36, 16},
    {F::Address, 52, 70},       {F::CardNo, 122, 36},      {F::IssuedAt, 158, 30},
    {F::EffectedDate, 188, 16}, {F::ExpiredDate, 204, 16}, {F::PassNumber, 220, 18},
    {F::IssueCount, 238, 4},
};

// "Y": the foreign permanent resident ID card of 2023, made to be read where
// the resident card is. The English name sits in the address's place; what
// the nation's place and bytes 220-247 hold is not confirmed against a card,
// so they stay in the raw text only.
constexpr Slot Foreigner2023Slots[] = {
    {F::Name, 0, 30},           {F::Sex, 30, 2},           {F::Born, 36, 16},
    {F::EnglishName, 52, 70},   {F::CardNo, 122, 36},      {F::IssuedAt, 158, 30},
    {F::EffectedDate, 188, 16}, {F::ExpiredDate, 204, 16},
};

template <int N> constexpr int count(const Slot (&)[N]) {
    return N;
}

constexpr Layout Resident{
    "", "resident identity card", ResidentSlots, count(ResidentSlots), NumberRule::Citizen, true};
constexpr Layout Layouts[] = {
    {"I", "foreign permanent resident ID card (2017)", Foreigner2017Slots,
     count(Foreigner2017Slots), NumberRule::Foreigner2017, false},
    {"J", "residence permit for Hong Kong, Macao and Taiwan residents", PermitSlots,
     count(PermitSlots), NumberRule::Permit, false},
    {"Y", "foreign permanent resident ID card (2023)", Foreigner2023Slots,
     count(Foreigner2023Slots), NumberRule::Foreigner2023, false},
};

const Layout& byKind(const char* kind) {
    for (const Layout& layout : Layouts) {
        if (QLatin1String(layout.kind) == QLatin1String(kind))
            return layout;
    }
    return Resident;
}

bool isDigits(const QString& text) {
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// ISO 7064 MOD 11-2 over 17 digits and a check character (0-9 or X).
bool citizenNumber(const QString& number) {
    if (number.size() != 18 || !isDigits(number.left(17)))
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum = (sum + number.at(i).digitValue()) * 2 % 11;
    const int check = (12 - sum % 11) % 11;
    const QChar expected = check == 10 ? QLatin1Char('X') : QChar('0' + check);
    return number.at(17) == expected;
}
} // namespace

const Layout& resident() {
    return Resident;
}

const Layout& identify(const QString& block, QChar* unknownType) {
    *unknownType = QChar();
    const int typeAt = TypeOffset / 2;
    const QChar type = block.size() > typeAt ? block.at(typeAt) : QChar(' ');
    if (type == QLatin1Char(' ') || type.isNull()) {
        // The 2023 card may leave the type blank: its number begins with 9,
        // which no resident's number does.
        const QChar first = block.size() > 61 ? block.at(61) : QChar();
        return first == QLatin1Char('9') ? byKind("Y") : Resident;
    }
    for (const Layout& layout : Layouts) {
        if (type == QLatin1Char(layout.kind[0]))
            return layout;
    }
    *unknownType = type;
    return Resident;
}

bool numberMatches(NumberRule rule, const QString& number) {
    const QString n = number.trimmed();
    switch (rule) {
    case NumberRule::Citizen:
        return citizenNumber(n);
    case NumberRule::Permit:
        return citizenNumber(n) &&
               (n.startsWith(QLatin1String("810000")) || n.startsWith(QLatin1String("820000")) ||
                n.startsWith(QLatin1String("830000")));
    case NumberRule::Foreigner2023:
        return citizenNumber(n) && n.startsWith(QLatin1Char('9'));
    case NumberRule::Foreigner2017:
        if (n.size() != 15 || !isDigits(n.mid(3)))
            return false;
        for (int i = 0; i < 3; ++i) {
            if (n.at(i) < QLatin1Char('A') || n.at(i) > QLatin1Char('Z'))
                return false;
        }
        return true;
    }
    return false;
}

QString maskedNumber(const QString& number) {
    const QString n = number.trimmed();
    if (n.size() <= 7)
        return QString(n.size(), QLatin1Char('*'));
    return n.left(6) + QString(n.size() - 7, QLatin1Char('*')) + n.right(1);
}

} // namespace CardLayouts
