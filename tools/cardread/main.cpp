// cardread: reads an identity card from a reader and prints the record; on
// the maker's reader it also reads and writes SIM cards.
#include "commands.h"
#include "failure.h"
#include "filesettings.h"
#include "paramsource.h"
#include "programtranslation.h"
#include "text.h"
#include "vr7400api.h"

#include "cardres.h"
#include "configfiles.h"
#include "jsontext.h"
#include "vr7400reader_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMap>
#include <QSettings>
#include <QTextStream>
#include <memory>

namespace {
// The help, in parts: what differs between the platforms is the settings'
// and libraries' folders, the driver and the environment.
const char* const DescriptionHead = QT_TRANSLATE_NOOP(
    "cardread",
    R"help(Reads a Chinese resident identity card from a card reader and prints what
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

The open parameter may hold a password: on the command line (--param) it is
visible to every user of this machine while cardread runs. Give it with
--param-file FILE (a file only its owner may read) or --param - (standard
input) instead.

)help");
#if defined(Q_OS_WIN)
// The other branch defines the same name, so main() joins the parts without asking for the
// platform. What holds on both platforms, such as the order in which the files win, has to be kept
// in step in both texts.
const char* const DescriptionSettings = QT_TRANSLATE_NOOP(
    "cardread",
    R"help(Settings: group [cardread] of IDCardReaderConfig.ini, keys "type" (the default
--type) and "paramFile" (the default --param-file). cardread reads the file
beside the program; installed under Program Files (where only administrators
may change that file), then the user's %APPDATA%\CardBridge\IDCardReaderConfig.ini;
then the --config file, a later file's value winning. Options on the command
line win over all files.

The photo is decoded by wlt.dll in the program's folder (the desk reader DLLs
sdtapi.dll and jlsdtapi.dll go there too); without it a card reads without
photo. The photo is written to vr7400.bmp in the temporary folder (%TEMP%);
its path is printed after the record only when this read wrote it.

)help");
#else
const char* const DescriptionSettings = QT_TRANSLATE_NOOP(
    "cardread",
    R"help(Settings: group [cardread] of IDCardReaderConfig.ini, keys "type" (the default
--type) and "paramFile" (the default --param-file). Installed in /usr/bin,
cardread reads /etc/cardbridge/IDCardReaderConfig.ini, then
~/.config/cardbridge/IDCardReaderConfig.ini, then the --config file, a later
file's value winning; elsewhere the file beside the program, then --config.
Options on the command line win over all files.

The photo is decoded by libwlt.so, looked for in /usr/lib/<triplet>/vr7400reader
(or the folder VR7400_LIBRARY_DIR names, when only root and this user can
change it), else beside the program; without it a card reads without photo.
The photo is written to vr7400.bmp in the temporary folder (TMPDIR); its path
is printed after the record only when this read wrote it. Text is UTF-8.

)help");
#endif
// The whole literal is the key of its translation, so a changed word here leaves this part
// untranslated until the translation file follows.
const char* const DescriptionMiddle = QT_TRANSLATE_NOOP(
    "cardread",
    R"help(With --card-image FILE the read also composes the picture of both card faces
(JPEG) and writes it to FILE as a new file (a link at FILE is replaced, not
followed; a FIFO, device or folder there is refused); --watermark lays an
image over each face, e.g. the one built in: --watermark :/res/wm.png.
Composing draws text, so cardread then starts Qt's GUI side (on the offscreen
platform when there is no display).

Failures name their cause and the reader's result code with its message, e.g.
"cardread: reading the card: no card on the reader (65 读卡失败)". With --json
every outcome is one JSON object on standard output, a failure as
{"ok":false,"code":65,"cause":"...","message":"读卡失败"}.

)help");
#if defined(Q_OS_WIN)
// The numbers listed here are those of Failure::Status and have to change together with it, here
// and in the text for the other platforms.
const char* const DescriptionTail = QT_TRANSLATE_NOOP("cardread",
                                                      R"help(Exit status:
  0  success (blank-check: the SIM card is blank)
  1  the reader, the card or a file failed
  2  usage error (options, command, arguments, reader type, --param, --param-file)
  3  no reader found, or it has no driver libusb can open (WinUSB from the
     reader's own installer, or the maker's driver)
  4  no card on the reader
  5  blank-check: the SIM card is written already

Environment:
  TEMP                folder of the photo file vr7400.bmp
  QT_QPA_PLATFORM     Qt's display platform for --card-image

Examples:
  cardread                       read the card on the USB reader
  cardread --json > card.json    the same, as JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 read and write the card image, watermarked
  cardread watch                 print each card presented, all day long
  cardread imsi                  show the SIM card's IMSI records
  cardread --type 64 --param-file %USERPROFILE%\sam.json serve
                                 serve the service's read requests on the shared reader
                                 (sam.json: {"cmsUrl":"wss://sam.example:8443/ws",
                                 "userName":"desk1","userPwd":"..."})
  cardread --version             print the version)help");
#else
const char* const DescriptionTail = QT_TRANSLATE_NOOP("cardread",
                                                      R"help(Exit status:
  0  success (blank-check: the SIM card is blank)
  1  the reader, the card or a file failed
  2  usage error (options, command, arguments, reader type, --param, --param-file)
  3  no reader found, or this user may not open it (udev rule: see cardread.md
     in /usr/share/doc/vr7400reader-tools)
  4  no card on the reader
  5  blank-check: the SIM card is written already

Environment:
  VR7400_LIBRARY_DIR  folder of the photo decoder and the desk reader libraries
  TMPDIR              folder of the photo file vr7400.bmp
  XDG_CONFIG_HOME     folder of the user's settings (default ~/.config)
  QT_QPA_PLATFORM     Qt's display platform for --card-image (offscreen without a display)

Examples:
  cardread                       read the card on the USB reader
  cardread --json > card.json    the same, as JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 read and write the card image, watermarked
  cardread watch                 print each card presented, all day long
  cardread imsi                  show the SIM card's IMSI records
  cardread write-imsi 460001234567890 460001234567891
                                 write both IMSI records of a blank SIM card
  cardread --type 64 --param-file ~/.config/cardbridge/sam.json serve
                                 serve the service's read requests on the shared reader
                                 (sam.json: {"cmsUrl":"wss://sam.example:8443/ws",
                                 "userName":"desk1","userPwd":"..."}, chmod 600)
  cardread --version             print the version)help");
#endif

// Maps the command names to their functions. value() gives a null pointer for a name that is not
// in the table, which is how main() notices an unknown command. The table is built on the first
// call and lives until the program ends, so a reference to it may be handed out.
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

// Stays false until the command line is parsed, so messages logged before that are dropped even
// with --verbose.
bool verboseLog = false;

// The library logs every exchange; a user sees that only when asking for it.
void filterLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Qt does not enter a message handler again on the same thread while it is running, so handing
    // the message back ends on standard error and not in this function once more.
    if (verboseLog)
        qt_message_output(type, context, text);
}
// Named once because two places must agree on it: newApplication searches the raw arguments for it
// before there is a parser, and main() builds the parser's option from it.
const QString CardImageOption = QStringLiteral("card-image");

// Qt 5 draws text only with a GUI application object; without a card image
// the core one does and needs no display.
std::unique_ptr<QCoreApplication> newApplication(int& argc, char** argv) {
    // The parser works on the application object's arguments, yet the kind of object depends on an
    // option, so that option is searched for by hand. Both spellings count: "--card-image
    // card.jpg" matches by equality and "--card-image=card.jpg" by its prefix, while
    // "--card-images" matches neither.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == "--" + CardImageOption ||
            argument.startsWith("--" + CardImageOption + "=")) {
            // Has to come before the QGuiApplication, whose constructor chooses and loads the
            // display platform.
            CardRes::preferOffscreenWithoutDisplay();
            // Qt keeps a reference to argc for as long as the application object lives. That is
            // why this function takes it as int&: a copy local to the function would be gone once
            // the object is returned.
            auto app = std::make_unique<QGuiApplication>(argc, argv);
            CardRes::init();
            return app;
        }
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

// The reader types this build knows, as --help lists them.
QList<int> knownTypes() {
    // main() refuses a type that is not in this list before a command runs. A type added here also
    // needs its line in the help and, to work with --card-image, a case in newReader() of
    // cardimageread.cpp, which returns null for the rest.
    return {1, 2, 16, 32, 64};
}

// The open parameter from --param, --param - or --param-file (the command
// line's, else the settings'); false when it cannot be had (reported).
bool openParameter(const QCommandLineParser& parser, const QCommandLineOption& paramOption,
                   const QCommandLineOption& paramFileOption, const FileSettings& settings,
                   QString* param) {
    // The two are refused together rather than ranked, so that neither is ignored without the user
    // noticing.
    if (parser.isSet(paramOption) && parser.isSet(paramFileOption)) {
        Failure::usage(Text::tr("--param and --param-file exclude each other"));
        return false;
    }
    QByteArray text;
    QString error;
    // Only a lone "-" stands for standard input. Any other text, even an empty one, is the
    // parameter itself, and the settings' paramFile is then not looked at.
    if (parser.isSet(paramOption) && parser.value(paramOption) == QLatin1String("-")) {
        if (!ParamSource::fromStandardInput(&text, &error)) {
            Failure::usage(Text::tr("--param -: standard input: %1").arg(error));
            return false;
        }
    } else if (parser.isSet(paramOption)) {
        *param = parser.value(paramOption);
        return true;
    } else {
        // The settings' paramFile counts only when neither option was given. An empty path is no
        // failure: it means there is no parameter, and *param keeps what the caller put there.
        const QString path =
            parser.isSet(paramFileOption) ? parser.value(paramFileOption) : settings.paramFile;
        if (path.isEmpty())
            return true;
        if (!ParamSource::fromFile(path, &text, &error)) {
            Failure::usage(Text::tr("--param-file %1: %2").arg(path, error));
            return false;
        }
    }
    *param = QString::fromUtf8(text);
    return true;
}

// Ends the run: the report (or, after a failure without one, the failure's
// JSON object) and the exit status.
int finish(const QString& command, int result, const Report& report, bool json) {
    // watch has printed its events as they happened; blank-check's "no" is an answer.
    if (command != QLatin1String("watch") &&
        (result == 0 || (!report.isEmpty() && Failure::exitStatus(result) == Failure::NotBlank)))
        report.print(json);
    else
        Failure::printJson();
    // With result 0 this is success even if a failure was recorded on the way. Otherwise the
    // recorded failure decides: a read that ended with VR7400_ERR_READ_CARD leaves with status 4,
    // not with the library's code.
    return Failure::exitStatus(result);
}
} // namespace

// Runs one command from the raw arguments to the exit status. The order matters: the log filter
// goes in before Qt has anything to log, the application object exists before translations are
// installed, the JSON mode is known before the first failure can be reported, and the settings
// files are read after the options because --config names one of them. The checks on the command
// line come before the command is called, so a usage error leaves the reader alone.
int main(int argc, char** argv) {
    qInstallMessageHandler(filterLog);
    const std::unique_ptr<QCoreApplication> app = newApplication(argc, argv);
    // Has to come before the options are built, since they store their descriptions as finished
    // text.
    ProgramTranslation::install(QStringLiteral("cardread"));

    QCoreApplication::setApplicationVersion(QStringLiteral(VR7400READER_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(Text::tr(DescriptionHead) + Text::tr(DescriptionSettings) +
                                     Text::tr(DescriptionMiddle) + Text::tr(DescriptionTail));
    const QCommandLineOption helpOption({"h", "help"}, Text::tr("Show this help and exit."));
    // Not addVersionOption(): its -v is --verbose here, as in cardbridge.
    const QCommandLineOption versionOption("version", Text::tr("Show the version and exit."));
    // The parser is given no default here: 32 is filled in further down, after the settings files
    // have had their say.
    const QCommandLineOption typeOption(
        "type", Text::tr("Reader type (default 32, the maker's USB reader)."), "N");
    const QCommandLineOption paramOption(
        "param",
        Text::tr("Open parameter text of the reader type; - reads it from standard input. "
                 "Other users can see a --param TEXT: give a password through --param-file or -."),
        "TEXT");
    const QCommandLineOption paramFileOption(
        "param-file", Text::tr("Read the open parameter from FILE, which only its owner may read."),
        "FILE");
    const QCommandLineOption configOption(
        "config", Text::tr("Read this settings file after the others (see Settings)."), "FILE");
    const QCommandLineOption jsonOption("json", Text::tr("Print the outcome as one JSON object."));
    const QCommandLineOption verboseOption({"v", "verbose"},
                                           Text::tr("Show the library's log on standard error."));
    const QCommandLineOption cardImageOption(
        CardImageOption, Text::tr("Also write the composed card image (JPEG) to FILE."), "FILE");
    // The default is the same as that of Options::interval and must be kept equal to it, because
    // the parser's value is copied over that field whether or not the option was given. The same
    // holds for --events and its 0.
    const QCommandLineOption intervalOption(
        "interval", Text::tr("watch: milliseconds between reads (500)."), "MS", "500");
    const QCommandLineOption eventsOption("events", Text::tr("watch: stop after N events."), "N",
                                          "0");
    const QCommandLineOption watermarkOption(
        "watermark", Text::tr("Watermark image over the card image (a file, or :/res/wm.png)."),
        "FILE");
    parser.addOptions({helpOption, versionOption, typeOption, paramOption, paramFileOption,
                       configOption, jsonOption, verboseOption, cardImageOption, watermarkOption,
                       intervalOption, eventsOption});
    parser.addPositionalArgument("command",
                                 Text::tr("read (default), status, watch, iccid, imsi, "
                                          "blank-check, write-imsi, write-smsc, serve."),
                                 "[command]");
    parser.addPositionalArgument("arguments", Text::tr("Arguments of the command."),
                                 "[arguments...]");

    // --json is looked at before parsing, so that even a bad command line
    // answers with one JSON object.
    const bool jsonAsked = app->arguments().contains(QStringLiteral("--json"));
    // A first answer that serves until the parser has spoken; it is set again below from
    // options.json.
    Failure::setJson(jsonAsked);
    // parse() only reports an error, where process() would print its own message and exit, and no
    // JSON object would come out.
    const bool parsed = parser.parse(app->arguments());
    // Help and version are answered before the command, the type and the settings are looked at,
    // so "cardread --help nosuch" still prints the help.
    if (parsed && parser.isSet(helpOption)) {
        QTextStream out(stdout);
        // The help itself holds Chinese text, which the locale's codec might not be able to
        // encode.
        out.setCodec("UTF-8");
        out << parser.helpText();
        return 0;
    }
    if (parsed && parser.isSet(versionOption)) {
        QTextStream(stdout) << "cardread " << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    Options options;
    // After a good parse the parser's view replaces the plain search: in "--param --json" the
    // second word is the value of --param, so jsonAsked is true but isSet() is false. After a
    // failed parse the search is all there is to go by.
    options.json = parsed ? parser.isSet(jsonOption) : jsonAsked;
    Failure::setJson(options.json);
    if (!parsed) {
        Failure::usage(parser.errorText() + Text::tr(" (see --help)"));
        Failure::printJson();
        // The code only has to be non-zero here; exitStatus then returns the status of the usage
        // error just recorded, which is 2.
        return Failure::exitStatus(VR7400_ERR_PARAMETER);
    }
    verboseLog = parser.isSet(verboseOption);

    QStringList positional = parser.positionalArguments();
    // No command means read, so "cardread --json" reads the card. takeFirst() also removes the
    // name, so "write-imsi A B" leaves A and B as the arguments.
    const QString name = positional.isEmpty() ? QStringLiteral("read") : positional.takeFirst();
    options.arguments = positional;
    Report report;
    // Records a bad command line and ends the run in one step. The report is still empty at this
    // point, so finish() goes on to print the failure's object.
    const auto usage = [&](const QString& cause) {
        Failure::usage(cause);
        return finish(name, VR7400_ERR_PARAMETER, report, options.json);
    };

    // A file named with --config has to exist, unlike the usual settings files, which
    // FileSettings::read passes over when they are missing. A folder of that name is refused as
    // well.
    if (parser.isSet(configOption) && !QFileInfo(parser.value(configOption)).isFile())
        return usage(Text::tr("--config %1: no such file").arg(parser.value(configOption)));
    const FileSettings settings =
        FileSettings::read(ConfigFiles::paths(parser.value(configOption)));
    // An empty type in the settings counts as not set and gives 32. An empty --type on the command
    // line does not fall back: it stays empty and is refused below as not being a number.
    const QString typeText =
        parser.isSet(typeOption) ? parser.value(typeOption)
                                 : (settings.type.isEmpty() ? QStringLiteral("32") : settings.type);
    bool typeIsNumber = false;
    // toInt() gives 0 for text that is no number, so the flag is kept to choose the message:
    // "--type usb" is "not a reader type number", "--type 3" an "unknown reader type".
    options.type = typeText.toInt(&typeIsNumber);
    // value() gives an empty string for an option that was not given, which is what Options means
    // by no card image.
    options.cardImage = parser.value(cardImageOption);
    options.watermark = parser.value(watermarkOption);
    bool intervalIsNumber = false;
    bool eventsIsNumber = false;
    // Only converted here; whether the numbers make sense is tested below, together with whether
    // the command is watch at all.
    options.interval = parser.value(intervalOption).toInt(&intervalIsNumber);
    options.events = parser.value(eventsOption).toInt(&eventsIsNumber);

    const Command command = commands().value(name);
    if (!command)
        return usage(Text::tr("unknown command \"%1\" (see --help)").arg(name));
    if (!typeIsNumber || !knownTypes().contains(options.type)) {
        QStringList known;
        for (int type : knownTypes())
            known << QString::number(type);
        // Where the value came from: the command line or a settings file.
        const QString source =
            parser.isSet(typeOption) || settings.typeFile.isEmpty()
                ? Text::tr("--type %1").arg(typeText)
                : Text::tr("type=%1 in [cardread] of %2").arg(typeText, settings.typeFile);
        return usage(Text::tr("%1: %2; known: %3 (see --help)")
                         .arg(source,
                              typeIsNumber ? Text::tr("unknown reader type")
                                           : Text::tr("not a reader type number"),
                              known.join(' ')));
    }
    // "watch --card-image a.jpg" is refused for its command and "read --watermark w.png" for the
    // empty file name. An empty name after --card-image is caught here too, before a card is read
    // for nothing.
    if ((parser.isSet(cardImageOption) || parser.isSet(watermarkOption)) &&
        (name != "read" || options.cardImage.isEmpty()))
        return usage(Text::tr("--card-image FILE goes with read, --watermark with "
                              "--card-image (see --help)"));
    // Entered only when one of the two was given, so the defaults do not trouble other commands.
    // "read --events 3" is refused for its command, "watch --interval abc" for its flag and "watch
    // --interval=-1" for its sign; 0 is allowed for both.
    if ((parser.isSet(intervalOption) || parser.isSet(eventsOption)) &&
        (name != "watch" || !intervalIsNumber || !eventsIsNumber || options.interval < 0 ||
         options.events < 0))
        return usage(Text::tr("--interval MS and --events N go with watch (see --help)"));
    // Only the two write commands get arguments, and these are passed on as typed, without being
    // counted here.
    if (name != "write-imsi" && name != "write-smsc" && !options.arguments.isEmpty())
        return usage(Text::tr("%1 takes no arguments (see --help)").arg(name));
    // Comes after the option checks, so a wrong command line is refused before standard input is
    // read. openParameter has recorded its failure already, hence finish() directly: the usage
    // lambda would report it a second time.
    if (!openParameter(parser, paramOption, paramFileOption, settings, &options.param))
        return finish(name, VR7400_ERR_PARAMETER, report, options.json);
    // The maker's USB reader takes no parameter; every other type takes JSON.
    if (options.type != VR7400_TYPE_USB && !options.param.trimmed().isEmpty()) {
        // Blank text passes as no parameter. Anything else has to parse, so {"port":-1} goes
        // through while port=-1 ends as a usage error before a device is opened.
        QString error;
        if (JsonText::parse(options.param.toUtf8(), &error).isNull())
            return usage(Text::tr("--param is not JSON: %1").arg(error));
    }

    // For finish() a non-zero result says only that the command failed; the library's code does
    // not become the exit status.
    const int result = command(options, report);
    return finish(name, result, report, options.json);
}
