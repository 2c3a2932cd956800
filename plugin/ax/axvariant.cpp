/*
 * Converts between COM VARIANTs and the QVariants that hold script values, and between BSTR and
 * QString. toScript() takes numbers, booleans, strings, empty and null, follows references and
 * returns false for other types; fromScript() has no failure result and sends types it does not
 * know as text. Both use wholeNumber() for integers that may not fit an int. No state is kept.
 */
#include "axvariant.h"

#include <limits>

namespace AxVariant {

namespace {
// 2147483647 stays an int and 2147483648 becomes a double. Beyond 2^53 a double may round:
// 9007199254740993 turns into 9007199254740992.
QVariant wholeNumber(qlonglong number) {
    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
        return QVariant(int(number));
    return QVariant(double(number)); // the mapping refuses what a double does not hold exactly
}

// A separate overload because values above 2^63 - 1 do not fit the signed one. With no negative
// numbers, only the upper bound is tested.
QVariant wholeNumber(qulonglong number) {
    if (number <= qulonglong(std::numeric_limits<int>::max()))
        return QVariant(int(number));
    return QVariant(double(number));
}
} // namespace

BSTR toBstr(const QString& text) {
    // The length is passed explicitly, so null characters inside the text survive.
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
}

QString fromBstr(BSTR text) {
    // A null BSTR is a valid empty string. The length comes from the BSTR itself, not from a
    // search for the first null character.
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                     int(SysStringLen(text)))
                : QString();
}

bool toScript(const VARIANT& variant, QVariant* value) {
    const VARTYPE type = V_VT(&variant);
    // A reference to a whole VARIANT is tested on the exact type, before VT_BYREF is masked off,
    // and its target is converted by the same rules.
    if (type == (VT_VARIANT | VT_BYREF))
        return V_VARIANTREF(&variant) && toScript(*V_VARIANTREF(&variant), value);
    const bool byRef = (type & VT_BYREF) != 0;
    // The reference members share one pointer in the VARIANT's union, so this test covers every
    // dereference in the switch.
    if (byRef && !V_BYREF(&variant))
        return false;
    switch (type & ~VT_BYREF) {
    case VT_EMPTY:
        *value = QVariant();
        // Empty and null have no data to refer to, so their by-reference forms are refused. *value
        // has been set even then; callers must check the result first.
        return !byRef;
    case VT_NULL:
        *value = QVariant::fromValue(nullptr);
        return !byRef;
    // VARIANT_TRUE is -1, so the comparison is with VARIANT_FALSE and any other value counts as
    // true.
    case VT_BOOL:
        *value = QVariant((byRef ? *V_BOOLREF(&variant) : V_BOOL(&variant)) != VARIANT_FALSE);
        return true;
    case VT_I1:
        *value = wholeNumber(qlonglong(byRef ? *V_I1REF(&variant) : V_I1(&variant)));
        return true;
    case VT_UI1:
        *value = wholeNumber(qlonglong(byRef ? *V_UI1REF(&variant) : V_UI1(&variant)));
        return true;
    case VT_I2:
        *value = wholeNumber(qlonglong(byRef ? *V_I2REF(&variant) : V_I2(&variant)));
        return true;
    case VT_UI2:
        *value = wholeNumber(qlonglong(byRef ? *V_UI2REF(&variant) : V_UI2(&variant)));
        return true;
    case VT_I4:
        *value = wholeNumber(qlonglong(byRef ? *V_I4REF(&variant) : V_I4(&variant)));
        return true;
    // 4294967295 stays positive here: it is too large for an int and becomes a double.
    case VT_UI4:
        *value = wholeNumber(qulonglong(byRef ? *V_UI4REF(&variant) : V_UI4(&variant)));
        return true;
    case VT_INT:
        *value = wholeNumber(qlonglong(byRef ? *V_INTREF(&variant) : V_INT(&variant)));
        return true;
    case VT_UINT:
        *value = wholeNumber(qulonglong(byRef ? *V_UINTREF(&variant) : V_UINT(&variant)));
        return true;
    case VT_I8:
        *value = wholeNumber(qlonglong(byRef ? *V_I8REF(&variant) : V_I8(&variant)));
        return true;
    case VT_UI8:
        *value = wholeNumber(qulonglong(byRef ? *V_UI8REF(&variant) : V_UI8(&variant)));
        return true;
    case VT_R4:
        *value = QVariant(double(byRef ? *V_R4REF(&variant) : V_R4(&variant)));
        return true;
    case VT_R8:
        *value = QVariant(byRef ? *V_R8REF(&variant) : V_R8(&variant));
        return true;
    // The text is copied, so the BSTR still belongs to the VARIANT.
    case VT_BSTR:
        *value = QVariant(fromBstr(byRef ? *V_BSTRREF(&variant) : V_BSTR(&variant)));
        return true;
    default:
        return false; // objects, arrays, dates, currency: nothing a member takes
    }
}

void fromScript(const QVariant& value, VARIANT* variant) {
    // Overwrites the old contents without freeing them, so a VARIANT that still owns something
    // must be cleared before the call.
    VariantInit(variant);
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return; // VT_EMPTY
    case QMetaType::Nullptr:
        V_VT(variant) = VT_NULL;
        return;
    case QMetaType::Bool:
        V_VT(variant) = VT_BOOL;
        V_BOOL(variant) = value.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case QMetaType::Int:
        V_VT(variant) = VT_I4;
        V_I4(variant) = value.toInt();
        return;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        // Script engines know 32-bit integers and doubles.
        const QVariant number = value.userType() == QMetaType::ULongLong
                                    ? wholeNumber(value.toULongLong())
                                    : wholeNumber(value.toLongLong());
        // wholeNumber() returns an int or a double, and neither case recurses, so this goes one
        // level deep. 7 arrives as VT_I4, 3000000000 as VT_R8.
        fromScript(number, variant);
        return;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        V_VT(variant) = VT_R8;
        V_R8(variant) = value.toDouble();
        return;
    default:
        // Any other type travels as its text, which is empty when QVariant has no conversion to a
        // string.
        V_VT(variant) = VT_BSTR;
        V_BSTR(variant) = toBstr(value.toString());
        return;
    }
}

} // namespace AxVariant
