// cardread: reads an identity card from a reader and prints the record; on
// the maker's reader it also reads and writes SIM cards.
#include "commands.h"

#include "cardres.h"
#include "vr7400reader_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMap>
#include <QTextStream>
#include <memory>

namespace {
const char* const Description =
    R"(Reads a Chinese resident identity card from a card reader and prints what
it holds. On the maker's desk reader and the shared reader it also reads and
writes SIM cards.

Commands (default: read):
  read                      read the card on the reader and print every field
  status                    check that the reader and its security module answer
  watch                     keep reading: one line per event (reader connected, card, card
                            removed, reader lost) until interrupted; finds the reader again
                            after it was unplugged; --interval MS between reads (500),
                            --events N to stop after N lines; with --json one object a line
  iccid                     print the SIM card's ICCID
  imsi                      print the SIM card's 2G and 3G IMSI records
  blank-check               tell whether the SIM card is still blank
  write-imsi IMSI1 [IMSI2]  write the 2G IMSI and, if given, the 3G IMSI (15 digits each)
  write-smsc NUMBER         write the SMS centre: 11 digits (+86 is added) or + and 13 digits
  serve                     shared reader only: stay connected to the SAM service and read the
                            card each time the service asks for a read, printing each record,
                            until interrupted (Ctrl+C)

Reader types (--type):
  32  the maker's USB reader (vendor 0483, product 5750); --param is not used
  64  the shared reader (vendor 5000, product 0500), which borrows a security module
      from a remote SAM service; --param names the service and the login:
      {"cmsUrl":"wss://HOST:PORT/PATH","userName":"NAME","userPwd":"PASSWORD"}
      (optional "timeout": ms of service silence before the connection is dropped)
  16  the file reader; --param is a JSON object naming the captured files
  1   a desk reader through the sdtapi library; --param e.g. {"port":-1}
  2   a Routon desk reader through the jlsdtapi library; --param e.g. {"port":-1}

The photo is decoded and written to vr7400.bmp in the temporary folder; its
path is printed after the record. Text is printed as UTF-8.

With --card-image FILE the read also composes the picture of both card faces
(JPEG) and writes it to FILE; --watermark lays an image over each face, e.g.
the one built in: --watermark :/res/wm.png. Composing draws text, so cardread
then starts Qt's GUI side (on the offscreen platform when there is no display).

Exit status: 0 on success, otherwise the result code of the step that failed
(255 for codes outside 1-255); the code and its message go to standard error,
e.g. "cardread: opening reader type 32: 1 端口打开失败" when no reader is
attached or this user may not open it (see the README for the udev rule).

Examples:
  cardread                       read the card on the USB reader
  cardread --json > card.json    the same, as JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 read and write the card image, watermarked
  cardread watch                 print each card presented, all day long
  cardread imsi                  show the SIM card's IMSI records
  cardread write-imsi 460001234567890 460001234567891
  cardread --type 64 --param '{"cmsUrl":"wss://sam.example:8443/ws","userName":"desk1",
           "userPwd":"..."}' serve
                                 serve the service's read requests on the shared reader)";

const QMap<QString, Command>& commands() {
    static const QMap<QString, Command> table{
        {"read", readCommand},
        {"status", statusCommand},
        {"watch", watchCommand},
        {"iccid", iccidCommand},
        {"imsi", imsiCommand},
        {"blank-check", blankCheckCommand},
        {"write-imsi", writeImsiCommand},
        {"write-smsc", writeSmscCommand},
        {"serve", serveCommand},
    };
    return table;
}

bool verboseLog = false;

// The library logs every exchange; a user sees that only when asking for it.
void filterLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (verboseLog)
        qt_message_output(type, context, text);
}

int exitStatus(int result) {
    return result >= 0 && result <= 255 ? result : 255;
}

constexpr int BadParameter = 8;
const QString CardImageOption = QStringLiteral("card-image");

// Qt 5 draws text only with a GUI application object; without a card image
// the core one does and needs no display.
std::unique_ptr<QCoreApplication> newApplication(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == "--" + CardImageOption ||
            argument.startsWith("--" + CardImageOption + "=")) {
            CardRes::preferOffscreenWithoutDisplay();
            auto app = std::make_unique<QGuiApplication>(argc, argv);
            CardRes::init();
            return app;
        }
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}
} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(filterLog);
    const std::unique_ptr<QCoreApplication> app = newApplication(argc, argv);

    QCoreApplication::setApplicationVersion(QStringLiteral(VR7400READER_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    // Not addVersionOption(): its -v is --verbose here.
    const QCommandLineOption versionOption("version", "Show the version and exit.");
    const QCommandLineOption typeOption("type", "Reader type (default 32, the maker's USB reader).",
                                        "N", "32");
    const QCommandLineOption paramOption("param", "Open parameter text of the reader type.",
                                         "TEXT");
    const QCommandLineOption jsonOption("json", "Print the result as one JSON object.");
    const QCommandLineOption verboseOption({"v", "verbose"},
                                           "Show the library's log on standard error.");
    const QCommandLineOption cardImageOption(
        CardImageOption, "Also write the composed card image (JPEG) to FILE.", "FILE");
    const QCommandLineOption intervalOption("interval", "watch: milliseconds between reads (500).",
                                            "MS", "500");
    const QCommandLineOption eventsOption("events", "watch: stop after N events.", "N", "0");
    const QCommandLineOption watermarkOption(
        "watermark", "Watermark image over the card image (a file, or :/res/wm.png).", "FILE");
    parser.addOptions({versionOption, typeOption, paramOption, jsonOption, verboseOption,
                       cardImageOption, watermarkOption, intervalOption, eventsOption});
    parser.addPositionalArgument("command",
                                 "read (default), status, watch, iccid, imsi, blank-check, "
                                 "write-imsi, write-smsc, serve.",
                                 "[command]");
    parser.addPositionalArgument("arguments", "Arguments of the command.", "[arguments...]");
    parser.process(*app);
    if (parser.isSet(versionOption))
        parser.showVersion();

    Options options;
    bool typeIsNumber = false;
    options.type = parser.value(typeOption).toInt(&typeIsNumber);
    options.param = parser.value(paramOption);
    options.json = parser.isSet(jsonOption);
    options.cardImage = parser.value(cardImageOption);
    options.watermark = parser.value(watermarkOption);
    bool intervalIsNumber = false;
    bool eventsIsNumber = false;
    options.interval = parser.value(intervalOption).toInt(&intervalIsNumber);
    options.events = parser.value(eventsOption).toInt(&eventsIsNumber);
    verboseLog = parser.isSet(verboseOption);
    QStringList positional = parser.positionalArguments();
    const QString name = positional.isEmpty() ? QStringLiteral("read") : positional.takeFirst();
    options.arguments = positional;

    const Command command = commands().value(name);
    if (!typeIsNumber || !command) {
        printFailure(typeIsNumber ? QStringLiteral("unknown command \"%1\" (see --help)").arg(name)
                                  : QStringLiteral("--type needs a number (see --help)"),
                     BadParameter);
        return BadParameter;
    }
    if ((parser.isSet(cardImageOption) || parser.isSet(watermarkOption)) &&
        (name != "read" || options.cardImage.isEmpty())) {
        printFailure(QStringLiteral("--card-image FILE goes with read, --watermark with "
                                    "--card-image (see --help)"),
                     BadParameter);
        return BadParameter;
    }
    if ((parser.isSet(intervalOption) || parser.isSet(eventsOption)) &&
        (name != "watch" || !intervalIsNumber || !eventsIsNumber || options.interval < 0 ||
         options.events < 0)) {
        printFailure(QStringLiteral("--interval MS and --events N go with watch (see --help)"),
                     BadParameter);
        return BadParameter;
    }
    if (name != "write-imsi" && name != "write-smsc" && !options.arguments.isEmpty()) {
        printFailure(QStringLiteral("%1 takes no arguments (see --help)").arg(name), BadParameter);
        return BadParameter;
    }

    Report report;
    const int result = command(options, report);
    // watch has printed its events as they happened.
    if (name != "watch" && (result == 0 || !report.isEmpty()))
        report.print(options.json);
    return exitStatus(result);
}
