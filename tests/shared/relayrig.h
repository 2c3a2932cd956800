#pragma once

// What the relay and shared-reader tests share: the emulated shared-reader device (umockdev, one
// testbed for the process), the simulated SAM service in a thread of its own (the reader blocks
// the test's thread), and helpers that read the service's record.
#include "qusbfixture.h"
#include "samservice.h"
#include "usbcontroller.h"

#include <QSslConfiguration>

#include <algorithm>

namespace RelayRig {

constexpr quint16 VendorId = 0x5000;
constexpr quint16 ProductId = 0x0500;
const QString User = QStringLiteral("tester");
const QString Password = QStringLiteral("tester-pass");

// The service with `settings` (samService keys; no PING unless asked), in its own thread.
inline std::unique_ptr<SamService::Service> serve(QJsonObject settings = {}) {
    if (!settings.contains("ping"))
        settings.insert("ping", 0);
    QStringList errors;
    auto service =
        std::make_unique<SamService::Service>(SamService::Config::fromJson(settings, &errors));
    if (!errors.isEmpty() || !service->startInThread())
        return nullptr;
    return service;
}

inline QJsonObject openParam(const SamService::Service& service, const QString& user = User,
                             const QString& password = Password) {
    return {{"cmsUrl", service.url().toString()}, {"userName", user}, {"userPwd", password}};
}

// Plugs a shared-reader device and waits until libusb sees it.
inline UsbEmu::EmulatedDevice* plug(QusbFixture& fixture, const QJsonObject& settings = {}) {
    UsbEmu::EmulatedDevice* device = fixture.plug(settings);
    if (!device || !QusbFixture::find(device))
        return nullptr;
    return device;
}

// The keys of each PREREAD batch the service received, in step order.
inline QList<QStringList> batches(const SamService::Service& service) {
    QList<QStringList> list;
    for (const QJsonObject& message : service.messages("in", "PREREAD")) {
        QStringList keys = message.value("msg").toObject().keys();
        keys.removeAll("type");
        keys.removeAll("samvID");
        std::sort(keys.begin(), keys.end(),
                  [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        list << keys;
    }
    return list;
}

inline QStringList range(int first, int last) {
    QStringList keys;
    for (int step = first; step <= last; ++step)
        keys << QString::number(step);
    return keys;
}

// The batches of one whole pre-read.
inline QList<QStringList> wholePreread() {
    return {range(3, 4), range(6, 6), range(7, 7), range(8, 16), range(17, 30), range(31, 44)};
}

// Trusts the build's test authority for wss while it lives; a socket takes the default
// configuration when it is made, so this comes before the relay.
class TrustTestAuthority {
public:
    TrustTestAuthority() : original_(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration trusting = original_;
        trusting.setCaCertificates(
            original_.caCertificates() +
            QSslCertificate::fromPath(SamService::testCertificateDir() + "/ca.pem"));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustTestAuthority() { QSslConfiguration::setDefaultConfiguration(original_); }

private:
    QSslConfiguration original_;
};

} // namespace RelayRig
