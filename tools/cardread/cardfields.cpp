#include "cardfields.h"

#include "vr7400api.h"

const CardField CardFields[] = {
    {0, "name", "name", false},
    {1, "sex", "sex", false},
    {2, "nation", "nation", false},
    {3, "born", "date of birth", false},
    {4, "address", "address", false},
    {5, "cardNo", "card number", false},
    {6, "issuedAt", "issued by", false},
    {7, "effectedDate", "valid from", false},
    {8, "expiredDate", "valid until", false},
    {9, "samId", "SAM id", false},
    {10, "photoFile", "photo file", false},
    {11, "picture", "photo (Base64 JPEG)", false},
    {12, "sexCode", "sex code", false},
    {13, "nationCode", "nation code", false},
    {21, "picData", "raw photo", true},
    {22, "fpData", "fingerprint", true},
};
const int CardFieldCount = int(sizeof CardFields / sizeof CardFields[0]);

namespace {
constexpr int TooShort = 63;
constexpr int LargestField = 64 * 1024 * 1024;

// 0 when a buffer of `length` bytes takes the field whole.
int fits(int index, int length) {
    QByteArray buffer(length, '\0');
    return VR7400_GetCardInfo(index, buffer.data(), length);
}
} // namespace

int fetchCardField(int index, QByteArray* bytes) {
    // Smallest length the interface accepts: the byte count, or 1 for 0 bytes.
    int small = 0;
    int large = 1;
    int result;
    while ((result = fits(index, large)) == TooShort) {
        if (large >= LargestField)
            return TooShort;
        small = large;
        large *= 2;
    }
    if (result != 0)
        return result;
    while (large - small > 1) {
        const int middle = small + (large - small) / 2;
        if (fits(index, middle) == 0)
            large = middle;
        else
            small = middle;
    }

    QByteArray buffer(large, '\0');
    VR7400_GetCardInfo(index, buffer.data(), large);
    if (large == 1) {
        // One byte or none: a field of one byte overwrites either filling.
        QByteArray other(1, '\xff');
        VR7400_GetCardInfo(index, other.data(), 1);
        if (buffer.at(0) == '\0' && other.at(0) == '\xff')
            buffer.clear();
    }
    *bytes = buffer;
    return 0;
}
