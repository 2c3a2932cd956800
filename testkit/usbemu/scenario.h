#pragma once

#include <QJsonObject>
#include <QString>

namespace UsbEmu {

// The team's scenario (CARDKIT_SCENARIO: JSON text or the path of a JSON file), and the
// sub-object of one component. Empty objects when unset or unreadable.
QJsonObject scenario();
QJsonObject scenarioSection(const QString& component);

} // namespace UsbEmu
