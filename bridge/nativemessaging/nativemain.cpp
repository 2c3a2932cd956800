#include "nativemain.h"

#include "bridgesettings.h"
#include "configfiles.h"
#include "idcardreader.h"
#include "nativecaller.h"
#include "nativehost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSettings>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {
constexpr int UsageError = 2;

// The frames' own descriptor; standard output then points at the log, so
// that nothing but frames can ever reach the browser.
int takeStandardOutput() {
    std::fflush(stdout);
#ifdef Q_OS_WIN
    _setmode(0, _O_BINARY);
    const int frames = _dup(1);
    if (frames >= 0) {
        _setmode(frames, _O_BINARY);
        _dup2(2, 1);
    }
#else
    // A browser gone away is a failed write, not a signal that kills the host.
    std::signal(SIGPIPE, SIG_IGN);
    const int frames = ::dup(1);
    if (frames >= 0)
        ::dup2(2, 1);
#endif
    return frames;
}
} // namespace

namespace NativeMessaging {

int run(const QStringList& arguments) {
    const int frames = takeStandardOutput();
    if (frames < 0) {
        qWarning().noquote() << "cardbridge native messaging: no standard output";
        return 1;
    }
    const NativeCaller::Check caller = NativeCaller::check(arguments);
    if (!caller.ok) {
        qWarning().noquote() << "cardbridge refuses native messaging:" << caller.error;
        return UsageError;
    }

    const QStringList configFiles = ConfigFiles::paths(QString());
    IDCardReader::setConfigFiles(configFiles);
    const BridgeSettings settings = BridgeSettings::readFiles(configFiles);
    // The same list as the bridge's; without it no page may use the reader
    // (the bridge's own pages do not exist here).
    const OriginPolicy sites(settings.allowedOrigins.value_or(QStringList()));
    for (const QString& entry : sites.invalidEntries())
        qWarning().noquote() << "cardbridge ignores an allowedOrigins entry, not an origin:"
                             << entry;

    QFile output;
    if (!output.open(frames, QIODevice::WriteOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        qWarning().noquote() << "cardbridge native messaging: no standard output";
        return 1;
    }
    NativeHost host(sites, settings.cardImageQuality, &output);
    QObject::connect(&host, &NativeHost::finished, QCoreApplication::instance(),
                     [](int code) { QCoreApplication::exit(code); });
    qInfo().noquote() << "cardbridge serves" << caller.caller << "over native messaging";
    host.readFrom(0);
    return QCoreApplication::exec();
}

} // namespace NativeMessaging
