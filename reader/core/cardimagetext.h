#pragma once

#include "vr7400reader_global.h"

#include <QFont>
#include <QString>

// What the card image shows, prepared from the record, and the fonts it is
// drawn with. Kept apart from the painting so each can be checked alone.
namespace CardImage {

struct VR7400READER_EXPORT Texts {
    QString name;
    QString year;
    QString month;
    QString day;
    QString address1;
    QString address2;
    QString address3;
    QString validity;
};

// Arguments as the record's getters give them (trimmed).
VR7400READER_EXPORT Texts prepareTexts(const QString& name, const QString& born,
                                       const QString& address, const QString& effectedDate,
                                       const QString& expiredDate);

enum class FontRole { A, B, C, D, E };

// The font of one role. The families are those of the card's print; where
// they are missing, Qt's font substitution maps them to installed free fonts
// (set up on first use). Needs a GUI application object.
VR7400READER_EXPORT QFont font(FontRole role);

} // namespace CardImage
