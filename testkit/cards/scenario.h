#pragma once

#include "samplecards.h"

#include <QJsonObject>

// One way of steering every stand-in and emulator. The environment variable
// CARDKIT_SCENARIO holds a JSON object, or the path of a file holding one:
//   "card"     sample card id (default "tester")
//   "noCard"   true: no card on the reader
//   "callLog"  file to which each received call is appended as one line
// plus one sub-object per component ("sdtapi", "jlsdtapi", "nvca",
// "hidReader", "sharedDevice", ...) documented where the component lives.
namespace CardKit {
constexpr const char* ScenarioVariable = "CARDKIT_SCENARIO";

QJsonObject scenario();
QJsonObject scenarioSection(const QString& component);
const SampleCard& scenarioCard();
// Appends `line` to the call log, if the scenario names one.
void recordCall(const QString& line);
} // namespace CardKit
