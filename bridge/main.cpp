// cardbridge: the card reader for web pages in today's browsers. It serves
// IDCardReader, the object of the browser plug-in, over WebSocket on the
// loopback interface, with a JavaScript client and a demo page of its own.
#include "bridgelog.h"
#include "bridgeserver.h"
#include "bridgesettings.h"
#include "bridgetext.h"
#include "configfiles.h"
#include "idcardreader.h"
#include "listenaddress.h"
#include "nativemain.h"
#include "passedsockets.h"
#include "programtranslation.h"
#include "stopsignals.h"
#include "vr7400reader_version.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

namespace {
constexpr int UsageError = 2;

// Composing the card image draws text, for which Qt needs a GUI application;
// a bridge started without a display draws offscreen.
void drawOffscreenWithoutDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const bool display = qEnvironmentVariableIsSet("DISPLAY") ||
                         qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!display)
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
#endif
}

int usageError(const QString& text) {
    QTextStream(stderr) << "cardbridge: " << text << '\n';
    return UsageError;
}
} // namespace

int main(int argc, char** argv) {
    drawOffscreenWithoutDisplay();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("cardbridge"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VR7400READER_VERSION));
    ProgramTranslation::install(QStringLiteral("cardbridge"));

    // Started by a browser for the card reader extension, which passes
    // arguments of its own after the option.
    if (argc > 1 && qstrcmp(argv[1], "--native-messaging") == 0) {
        BridgeLog::install(false);
        StopSignals::install();
        return NativeMessaging::run(app.arguments().mid(2));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(BridgeText::tr(
        "Serves the identity card reader to web pages over WebSocket on this machine only.\n"
        "\n"
        "Settings: group [Bridge] of IDCardReaderConfig.ini (port, allowedOrigins,\n"
        "cardImageQuality, locked); the reader choice is readerType of group [Plugin]."));
    parser.setApplicationDescription(
        parser.applicationDescription() + QLatin1Char(' ') +
#if defined(Q_OS_WIN)
        BridgeText::tr(
            "cardbridge reads the\n"
            "file beside the program; installed under Program Files (where only administrators\n"
            "may change that file), then the user's %APPDATA%\\CardBridge\\IDCardReaderConfig.ini;\n"
            "then the --config file, a later file's value winning. The photo decoder wlt.dll\n"
            "and the desk reader DLLs (sdtapi.dll, jlsdtapi.dll) go into the program's folder.\n"
            "\n"
            "Exit status: 0 after a stop, 1 when the port cannot be taken, 2 on a usage error."));
#else
        BridgeText::tr(
            "Installed in\n"
            "/usr/bin, cardbridge reads /etc/cardbridge/IDCardReaderConfig.ini, then\n"
            "~/.config/cardbridge/IDCardReaderConfig.ini, then the --config file, a later\n"
            "file's value winning (after locked=true, a later file may narrow allowedOrigins\n"
            "but not widen it); elsewhere the file beside the program, then the --config\n"
            "file. The photo decoder libwlt.so and the desk reader libraries go into\n"
            "/usr/lib/<triplet>/vr7400reader (owned by root), or the folder\n"
            "VR7400_LIBRARY_DIR names; else they are looked for beside the program.\n"
            "\n"
            "Started by systemd with sockets (cardbridge.socket), it serves on those and\n"
            "ignores --port and --listen.\n"
            "\n"
            "Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when the port cannot be\n"
            "taken, 2 on a usage error."));
#endif
    parser.addHelpOption();
    // Not addVersionOption(): -v is --verbose, as in cardread.
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           BridgeText::tr("Show the version and exit."));
    const QCommandLineOption portOption(
        QStringList{"p", "port"},
        BridgeText::tr("Port of the pages and the WebSocket (default: the file's, else %1; 0: "
                       "any free one).")
            .arg(BridgeSettings::DefaultPort),
        QStringLiteral("port"));
    const QCommandLineOption listenOption(
        QStringList{"l", "listen"},
        BridgeText::tr("Listen on this address only: 127.0.0.1, ::1 or localhost (both, the "
                       "default). May be repeated; no other address is accepted."),
        QStringLiteral("address"));
    const QCommandLineOption verboseOption(
        QStringList{"v", "verbose"},
        BridgeText::tr("Log the reader library's debug lines and the lines that quote a page's "
                       "arguments too (they include the SIM numbers written)."));
    const QCommandLineOption configOption(
        QStringList{"c", "config"},
        BridgeText::tr("Read this settings file after the others (see above)."),
        QStringLiteral("file"));
    const QCommandLineOption nativeOption(
        QStringList{"native-messaging"},
        BridgeText::tr("Serve the card reader extension over standard input and output, as the "
                       "browser starts it (first argument; no port is opened)."));
    parser.addOptions(
        {versionOption, portOption, listenOption, verboseOption, configOption, nativeOption});
    parser.process(app);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (parser.isSet(nativeOption))
        return usageError(BridgeText::tr("--native-messaging must be the first argument"));
    BridgeLog::install(parser.isSet(verboseOption));

    QList<QHostAddress> addresses;
    for (const QString& value : parser.values(listenOption)) {
        QString error;
        if (!ListenAddress::parse(value, &addresses, &error))
            return usageError(error);
    }

    const QString configFile = parser.value(configOption);
    if (parser.isSet(configOption) && !QFileInfo(configFile).isFile())
        return usageError(BridgeText::tr("no settings file: %1").arg(configFile));
    const QStringList configFiles = ConfigFiles::paths(configFile);
    BridgeSettings settings = BridgeSettings::readFiles(configFiles);
    quint16 port = settings.port;
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint value = parser.value(portOption).toUInt(&ok);
        if (!ok || value > 65535)
            return usageError(BridgeText::tr("no port number: %1").arg(parser.value(portOption)));
        port = quint16(value);
    }

    const PassedSockets::Passed passed = PassedSockets::take();
    if (!passed.error.isEmpty()) {
        QTextStream(stderr) << "cardbridge: " << passed.error << '\n';
        return 1;
    }

    StopSignals::install();
    IDCardReader::setConfigFiles(configFiles);
    BridgeServer server(settings);
    const bool serving = passed.descriptors.isEmpty() ? server.listen(addresses, port)
                                                      : server.adopt(passed.descriptors);
    if (!serving) {
        QTextStream(stderr) << "cardbridge: " << server.errorString() << '\n';
        return 1;
    }
    QStringList where;
    for (const QHostAddress& address : server.addresses())
        where << ListenAddress::withPort(address, server.port());
    QTextStream out(stdout);
    out << "cardbridge " << QCoreApplication::applicationVersion() << " listening on "
        << where.join(QStringLiteral(" and ")) << '\n'
        << "Demo page: " << server.pageUrl() << '\n'
        << "Client for your pages: " << server.pageUrl() << "idcardreader.js\n"
        << "Settings: " << configFiles.join(QStringLiteral(", then ")) << '\n';
    out.flush();
    return app.exec();
}
