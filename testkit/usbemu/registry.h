#pragma once

#include "emulateddevice.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace UsbEmu {

// A device model that launchers can create by name.
struct ModelType {
    QString name;
    QString description;
    DeviceDescription device;
    std::function<std::unique_ptr<DeviceModel>()> create;
};

bool registerModel(const ModelType& type);
const ModelType* findModel(const QString& name);
QStringList modelNames();
// Registers the models of this library itself ("echo"); the launcher calls it.
void registerBuiltinModels();

} // namespace UsbEmu

// Registers a model type at start-up. The library holding it must be linked whole into the
// launcher (see USBEMU_MODEL_LIBRARIES in
// testkit/usbemu/CMakeLists.txt), or the linker drops the registration.
#define USBEMU_REGISTER_MODEL(id, ...)                                                             \
    namespace {                                                                                    \
    const bool id##Registered = UsbEmu::registerModel(UsbEmu::ModelType __VA_ARGS__);              \
    }
