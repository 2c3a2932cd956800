/*
 * Sends each OUT transfer back unless silenced, keeping a log of what arrived, and registers this
 * behaviour as the built-in "echo" model. The log and the switch share one mutex.
 */
#include "echomodel.h"

#include "registry.h"
#include "scenario.h" // CardKit

namespace UsbEmu {

void EchoModel::received(const QByteArray& data) {
    bool silent;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ << data;
        // Copied under the lock so that send runs without it.
        silent = silent_;
    }
    if (!silent)
        send(data);
}

void EchoModel::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

QByteArrayList EchoModel::receivedData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void registerBuiltinModels() {
    registerModel({"echo",
                   "sends every OUT transfer back (scenario \"echo\": {\"silent\": bool})",
                   {0x1209, 0x0001},
                   [] {
                       auto model = std::make_unique<EchoModel>();
                       // Set before the model is handed over, so even the first transfer obeys the
                       // scenario.
                       model->setSilent(CardKit::scenarioSection("echo").value("silent").toBool());
                       return std::unique_ptr<DeviceModel>(std::move(model));
                   }});
}

} // namespace UsbEmu
