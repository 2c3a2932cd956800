/*
 * Converts script values in both directions by switching on the type tag of the source. Arguments
 * come in through toQVariant(), which refuses what it has no case for; results go out through
 * fromQVariant(), which turns such values into undefined instead. Only strings need memory of
 * their own on the way out.
 */
#include "npvariant.h"

#include "npbrowser.h"

#include <limits>

namespace NpVariant {

bool toQVariant(const NPVariant& variant, QVariant* value) {
    switch (variant.type) {
    case NPVariantType_Void:
        *value = QVariant();
        return true;
    case NPVariantType_Null:
        *value = QVariant::fromValue(nullptr);
        return true;
    case NPVariantType_Bool:
        *value = QVariant(variant.value.boolValue);
        return true;
    case NPVariantType_Int32:
        *value = QVariant(int(variant.value.intValue));
        return true;
    case NPVariantType_Double:
        *value = QVariant(variant.value.doubleValue);
        return true;
    // The length is passed along because an NPString need not end in a NUL.
    case NPVariantType_String:
        *value = QString::fromUtf8(variant.value.stringValue.UTF8Characters,
                                   int(variant.value.stringValue.UTF8Length));
        return true;
    default:
        return false;
    }
}

bool fromQVariant(const QVariant& value, NPVariant* variant) {
    // Undefined from the start, so the variant is valid even when the string case below returns
    // false.
    variant->type = NPVariantType_Void;
    variant->value.objectValue = nullptr;
    switch (value.userType()) {
    case QMetaType::Nullptr:
        variant->type = NPVariantType_Null;
        return true;
    case QMetaType::Bool:
        variant->type = NPVariantType_Bool;
        variant->value.boolValue = value.toBool();
        return true;
    case QMetaType::Int:
        variant->type = NPVariantType_Int32;
        variant->value.intValue = value.toInt();
        return true;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        // Compared as a double, so that a large unsigned number cannot wrap into the int32 range.
        // An unsigned 3000000000 exceeds 2147483647 and goes out as a double, while a 64-bit -5
        // becomes an Int32. Beyond 2^53 a double may round the number.
        const double number = value.toDouble();
        if (number >= std::numeric_limits<int32_t>::min() &&
            number <= std::numeric_limits<int32_t>::max()) {
            variant->type = NPVariantType_Int32;
            variant->value.intValue = int32_t(value.toLongLong());
        } else {
            variant->type = NPVariantType_Double;
            variant->value.doubleValue = number;
        }
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        variant->type = NPVariantType_Double;
        variant->value.doubleValue = value.toDouble();
        return true;
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        NPUTF8* text = NpBrowser::copy(utf8);
        if (!text)
            return false;
        variant->type = NPVariantType_String;
        variant->value.stringValue.UTF8Characters = text;
        // Counted in UTF-8 bytes, not characters: "é" has length 2.
        variant->value.stringValue.UTF8Length = uint32_t(utf8.size());
        return true;
    }
    default:
        return true; // undefined
    }
}

} // namespace NpVariant
