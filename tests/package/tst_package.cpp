// What ships, as an integrator and a Debian maintainer see it: the build
// installed into a temporary DESTDIR, the installed examples built out of
// tree against the installed files only (C through pkg-config, C++ through
// find_package) and run on the file reader, and the Debian packages checked
// with dpkg-deb and lintian.
#include "samplecards.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
    int exitCode = -1;
    QString out; // standard output and error together
};

// Runs a shell command line; a command that does not end in time counts as failed.
Run shell(const QString& command, const QProcessEnvironment& environment,
          const QString& directory = QString(), int timeoutMs = 300000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(directory);
    process.start("sh", {"-c", command});
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromUtf8(process.readAll());
    return run;
}

QString quoted(const QString& text) {
    return '\'' + QString(text).replace('\'', "'\\''") + '\'';
}

// Files of the build's output folder that ship; everything else there (stand-ins,
// test kit, tests, benchmarks) must never be installed or packaged.
bool ships(const QString& fileName) {
    static const QSet<QString> programs{"cardread", "cardbridge", "npCardBridge.so"};
    return programs.contains(fileName) || fileName.startsWith("libVR7400Reader.so");
}

// Names among `files` (paths) that the build made but that do not ship.
QStringList notShipped(const QStringList& files) {
    QSet<QString> built;
    for (const QString& name : QDir(OUTPUT_DIR).entryList(QDir::Files))
        if (!ships(name))
            built.insert(name);
    QStringList found;
    for (const QString& file : files)
        if (built.contains(QFileInfo(file).fileName()))
            found << file;
    return found;
}

const CardKit::SampleCard& card() {
    return CardKit::sampleCard("tester");
}
} // namespace

class PackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installedFiles();
    void oneVersion();
    void otherPrefixStaysInside();
    void manualPages();
    void headersStandAlone();
    void cProgramThroughPkgConfig();
    void cppProgramThroughFindPackage();
    void debianPackages();

private:
    // The two files of the file reader for one run (it deletes them on closing),
    // and the open parameter naming them.
    QString cardFiles(const QString& name);

    QTemporaryDir work;
    QString root;   // DESTDIR
    QString usr;    // the prefix inside it
    QString libDir; // the installed library folder
    QString docDir; // the development package's documentation
    QProcessEnvironment environment;
    QStringList installed; // paths relative to the prefix
};

void PackageTest::initTestCase() {
    QVERIFY(work.isValid());
    root = work.filePath("root");
    usr = root + "/usr";
    libDir = usr + "/" INSTALL_LIBDIR;
    docDir = usr + "/share/doc/libvr7400reader-dev";
    environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANG", "C.UTF-8");
    environment.insert("LC_ALL", "C.UTF-8");
    environment.remove("VR7400_LIBRARY_DIR");

    QProcessEnvironment install = environment;
    install.insert("DESTDIR", root);
    const Run run = shell(QStringLiteral("%1 --install %2 --prefix /usr")
                              .arg(quoted(CMAKE_PROGRAM), quoted(BUILD_DIR)),
                          install);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QDirIterator files(usr, QDir::Files | QDir::System | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        installed << QDir(usr).relativeFilePath(files.next());
    installed.sort();

    // pkg-config's sysroot (the DESTDIR) also prefixes the Qt headers' folder,
    // which is the system's: the staged tree links to it.
    const Run qt = shell("pkg-config --variable=includedir Qt5Core", environment);
    const QString qtHeaders = qt.out.trimmed();
    QVERIFY2(qt.exitCode == 0 && QDir(qtHeaders).exists(), qPrintable(qt.out));
    QVERIFY(QDir().mkpath(QFileInfo(root + qtHeaders).path()));
    QVERIFY(QFile::link(qtHeaders, root + qtHeaders));
}

QString PackageTest::cardFiles(const QString& name) {
    const QDir dir(work.filePath(name));
    if (!dir.mkpath("."))
        return QString();
    const QString text = dir.filePath("wz.txt");
    const QString photo = dir.filePath("zp.bmp");
    if (!CardKit::writeReaderFiles(card(), text, photo, false, 0))
        return QString();
    return QStringLiteral(R"({"wzFileName": "%1", "zpFileName": "%2", "encrypt": 0})")
        .arg(text, photo);
}

void PackageTest::installedFiles() {
    const QString lib = QStringLiteral(INSTALL_LIBDIR) + "/libVR7400Reader.so";
    for (const QString& file :
         {QStringLiteral("bin/cardread"), QStringLiteral("bin/cardbridge"),
          QStringLiteral(PLUGIN_DIR "/npCardBridge.so"), lib, lib + ".2",
          QStringLiteral("include/VR7400Reader/vr7400api.h"),
          QStringLiteral("include/VR7400Reader/vr7400reader.h"),
          QStringLiteral("include/VR7400Reader/vr7400hidreader.h"),
          QStringLiteral("include/VR7400Reader/vr7400readersdt.h"),
          QStringLiteral("include/VR7400Reader/filereader.h"),
          QStringLiteral(INSTALL_LIBDIR "/pkgconfig/VR7400Reader.pc"),
          QStringLiteral(INSTALL_LIBDIR "/cmake/VR7400Reader/VR7400ReaderConfig.cmake"),
          QStringLiteral("lib/udev/rules.d/70-libvr7400reader2.rules"),
          QStringLiteral("share/man/man1/cardread.1.gz"),
          QStringLiteral("share/doc/libvr7400reader2/copyright")})
        QVERIFY2(installed.contains(file), qPrintable(file + " is not installed"));

    // The card reader extension where Debian's firefox-esr loads it unsigned, the scan
    // that lets existing profiles find it, and the policy examples with the ids filled in.
    QVERIFY(installed.contains("share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/"
                               "reader@cardbridge.org/manifest.json"));
    // Debian's chromium loads each folder of its extensions folder unpacked; the
    // manifest's key gives the id the host accepts.
    QFile chromiumCopy(usr + "/share/chromium/extensions/cardbridge/manifest.json");
    QVERIFY(chromiumCopy.open(QIODevice::ReadOnly));
    QVERIFY(!QJsonDocument::fromJson(chromiumCopy.readAll()).object().value("key").toString().isEmpty());
    QFile scan(root + "/etc/firefox-esr/cardbridge.js");
    QVERIFY(scan.open(QIODevice::ReadOnly));
    QVERIFY(scan.readAll().contains("pref(\"extensions.startupScanScopes\", 8);"));
    for (const char* example : {"chromium-cardbridge.json", "firefox-policies.json"}) {
        QFile policy(usr + "/share/cardbridge/policies/" + example);
        QVERIFY2(policy.open(QIODevice::ReadOnly), example);
        const QByteArray text = policy.readAll();
        QVERIFY2(!text.contains('@') || text.contains("reader@cardbridge.org"), text.constData());
        QVERIFY2(text.contains("fipcgpemdpmbohnhmlaombgabfcfjbbm") ||
                     text.contains("\"reader@cardbridge.org\""),
                 text.constData());
    }

    // Every reader class's header, wherever in reader/ it lives.
    const QRegularExpression readerClass(
        R"(class\s+VR7400READER_EXPORT\s+\w+\s*:\s*public\s+VR7400Reader\b)");
    QDirIterator sources(SOURCE_DIR "/reader", {"*.h"}, QDir::Files, QDirIterator::Subdirectories);
    int readerHeaders = 0;
    while (sources.hasNext()) {
        QFile header(sources.next());
        QVERIFY(header.open(QIODevice::ReadOnly));
        if (!readerClass.match(QString::fromUtf8(header.readAll())).hasMatch())
            continue;
        ++readerHeaders;
        const QString name = "include/VR7400Reader/" + QFileInfo(header).fileName();
        QVERIFY2(installed.contains(name), qPrintable(name + " is not installed"));
    }
    QVERIFY(readerHeaders >= 4);

    // The library under its SONAME, the development link pointing at it.
    QCOMPARE(QFileInfo(usr + "/" + lib).symLinkTarget(),
             QFileInfo(usr + "/" + lib + ".2").absoluteFilePath());
    const Run dynamic = shell("readelf -d " + quoted(usr + "/" + lib + ".2"), environment);
    QVERIFY2(dynamic.out.contains("Library soname: [libVR7400Reader.so.2]"),
             qPrintable(dynamic.out));

    // No installed binary looks into the build for its libraries.
    for (const QString& binary : {QStringLiteral("bin/cardread"), QStringLiteral("bin/cardbridge"),
                                  lib + ".2", QStringLiteral(PLUGIN_DIR "/npCardBridge.so")}) {
        const Run run = shell("readelf -d " + quoted(usr + "/" + binary), environment);
        QVERIFY2(run.exitCode == 0 && !run.out.contains("RPATH") && !run.out.contains("RUNPATH"),
                 qPrintable(binary + ":\n" + run.out));
    }

    // Both USB readers get the rule.
    QFile rules(usr + "/lib/udev/rules.d/70-libvr7400reader2.rules");
    QVERIFY(rules.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(rules.readAll());
    for (const auto& [vendor, product] : {std::pair{"0483", "5750"}, std::pair{"5000", "0500"}})
        QVERIFY2(text.contains(QStringLiteral(R"(ATTR{idVendor}=="%1", ATTR{idProduct}=="%2")")
                                   .arg(vendor, product)),
                 vendor);
    // The user at the desk only: a group with access would reach the reader
    // around the bridge's user check. The plugdev group is an opt-in, shipped
    // as an example.
    const auto ruleLines = [](const QString& rules) {
        QStringList lines;
        for (const QString& line : rules.split('\n'))
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
                lines << line;
        return lines;
    };
    const QStringList deskRules = ruleLines(text);
    QCOMPARE(deskRules.size(), 2);
    for (const QString& line : deskRules)
        QVERIFY2(line.contains(R"(TAG+="uaccess")") && line.contains(R"(MODE="0660")") &&
                     !line.contains("GROUP"),
                 qPrintable(line));
    QFile groupRule(usr + "/share/doc/libvr7400reader2/examples/71-vr7400-plugdev.rules");
    QVERIFY(groupRule.open(QIODevice::ReadOnly));
    const QStringList groupRules = ruleLines(QString::fromUtf8(groupRule.readAll()));
    QCOMPARE(groupRules.size(), 2);
    for (int i = 0; i < 2; ++i)
        QVERIFY2(
            groupRules.at(i).contains(R"(GROUP="plugdev")") &&
                groupRules.at(i).startsWith(deskRules.at(i).left(deskRules.at(i).indexOf("MODE"))),
            qPrintable(groupRules.at(i)));

    const QStringList strays = notShipped(installed);
    QVERIFY2(strays.isEmpty(), qPrintable("installed but not shipped: " + strays.join(", ")));
}

void PackageTest::oneVersion() {
    QProcessEnvironment run = environment;
    run.insert("LD_LIBRARY_PATH", libDir);
    run.insert("PKG_CONFIG_PATH", libDir + "/pkgconfig");
    const Run tool = shell(quoted(usr + "/bin/cardread") + " --version", run);
    QCOMPARE(tool.exitCode, 0);
    const Run bridge = shell(quoted(usr + "/bin/cardbridge") + " --version 2>/dev/null", run);
    QCOMPARE(bridge.exitCode, 0);
    const Run module = shell("pkg-config --modversion VR7400Reader", run);
    QCOMPARE(module.exitCode, 0);
    const QString version = module.out.trimmed();

    QCOMPARE(version, QStringLiteral(PROJECT_VERSION));
    QCOMPARE(tool.out.trimmed(), "cardread " + version);
    QCOMPARE(bridge.out.trimmed(), "cardbridge " + version);
    QVERIFY(installed.contains(QStringLiteral(INSTALL_LIBDIR "/libVR7400Reader.so.") + version));
    QFile header(usr + "/include/VR7400Reader/vr7400reader_version.h");
    QVERIFY(header.open(QIODevice::ReadOnly));
    QVERIFY(
        header.readAll().contains("#define VR7400READER_VERSION \"" + version.toLatin1() + '"'));
}

// The installed pages as man shows them: their own title and name (no stray
// warning of the program in their place), the Chinese texts intact, and the
// sections an integrator looks for.
void PackageTest::manualPages() {
    QProcessEnvironment show = environment;
    show.insert("MANWIDTH", "100");
    for (const QString& program : {QStringLiteral("cardread"), QStringLiteral("cardbridge")}) {
        const QString page = usr + "/share/man/man1/" + program + ".1.gz";
        const Run run = shell("man -l " + quoted(page) + " 2>&1", show);
        QVERIFY2(run.exitCode == 0, qPrintable(run.out));
        QVERIFY2(run.out.startsWith(program.toUpper() + "(1)"), qPrintable(run.out.left(200)));
        QVERIFY2(run.out.contains(QRegularExpression("NAME\\n +" + program + " - \\w")),
                 qPrintable(run.out.left(400)));
        for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "VR7400_LIBRARY_DIR",
                                    "/etc/cardbridge/IDCardReaderConfig.ini"})
            QVERIFY2(run.out.contains(section), qPrintable(program + ": " + section));
        QVERIFY2(!run.out.contains("QStandardPaths") && !run.out.contains("??"),
                 qPrintable(run.out));
        if (program == "cardread")
            QVERIFY2(run.out.contains("no card on the reader (65 读卡失败)"), qPrintable(run.out));
    }
}

// Installed under any other prefix, nothing lands outside it, and the
// installed programs read the settings of that prefix's etc, then the user's.
void PackageTest::otherPrefixStaysInside() {
    // DESTDIR shows every file the install writes, wherever it is.
    const QString staged = work.filePath("staged");
    QProcessEnvironment install = environment;
    install.insert("DESTDIR", staged);
    const Run run = shell(QStringLiteral("%1 --install %2 --prefix /opt/cardbridge")
                              .arg(quoted(CMAKE_PROGRAM), quoted(BUILD_DIR)),
                          install);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out));
    QDirIterator files(staged, QDir::Files | QDir::System | QDir::Hidden,
                       QDirIterator::Subdirectories);
    QStringList outside;
    while (files.hasNext()) {
        const QString file = QDir(staged).relativeFilePath(files.next());
        if (!file.startsWith("opt/cardbridge/"))
            outside << file;
    }
    QVERIFY2(outside.isEmpty(), qPrintable("outside the prefix: " + outside.join(", ")));

    // Installed for real under a prefix of its own.
    const QString prefix = work.filePath("prefix");
    const Run real = shell(QStringLiteral("%1 --install %2 --prefix %3")
                               .arg(quoted(CMAKE_PROGRAM), quoted(BUILD_DIR), quoted(prefix)),
                           environment);
    QVERIFY2(real.exitCode == 0, qPrintable(real.out));
    const QString system = prefix + "/etc/cardbridge/IDCardReaderConfig.ini";
    const QString user = work.filePath("xdg/cardbridge/IDCardReaderConfig.ini");
    QVERIFY(QFileInfo::exists(system));
    QVERIFY(QDir().mkpath(QFileInfo(user).path()));
    for (const auto& [path, text] : {std::pair{system, "[cardread]\ntype=sixteen\n"},
                                     std::pair{user, "[cardread]\nType=16\n"}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) > 0);
    }
    QProcessEnvironment use = environment;
    use.insert("LD_LIBRARY_PATH", prefix + "/" INSTALL_LIBDIR);
    use.insert("XDG_CONFIG_HOME", work.filePath("xdg"));
    const Run read = shell(quoted(prefix + "/bin/cardread") + " status", use);
    QCOMPARE(read.exitCode, 2);
    QCOMPARE(read.out,
             "cardread: " + user +
                 " line 2: key Type in [cardread] ignored: keys are case-sensitive, write type\n"
                 "cardread: type=sixteen in [cardread] of " +
                 system + ": not a reader type number; known: 1 2 16 32 64 (see --help)\n");
}

// Every installed header compiles on its own with the installed flags: none
// needs a header that was not installed.
void PackageTest::headersStandAlone() {
    QProcessEnvironment compile = environment;
    compile.insert("PKG_CONFIG_PATH", libDir + "/pkgconfig");
    compile.insert("PKG_CONFIG_SYSROOT_DIR", root);
    const QString include = usr + "/include/VR7400Reader";
    const QStringList headers = QDir(include).entryList({"*.h"});
    QVERIFY(headers.size() >= 8);
    // One compiler per header, all at once; a failing one names its header.
    QString script;
    for (const QString& header : headers)
        script += QStringLiteral("(echo '#include <%1>' | c++ -std=c++17 -fPIC -fsyntax-only -Wall "
                                 "-Werror $(pkg-config --cflags VR7400Reader) -x c++ - 2>&1 || "
                                 "echo 'FAILED: %1') &\n")
                      .arg(header);
    const Run run = shell(script + "wait", compile);
    QVERIFY2(run.exitCode == 0 && !run.out.contains("FAILED"), qPrintable(run.out));
    // The C interface is plain C.
    const Run c = shell(QStringLiteral("echo '#include <vr7400api.h>' | cc -std=c99 -fsyntax-only "
                                       "-Wall -Werror -pedantic -I%1 -x c -")
                            .arg(quoted(include)),
                        compile);
    QVERIFY2(c.exitCode == 0, qPrintable(c.out));
}

void PackageTest::cProgramThroughPkgConfig() {
    const QString build = work.filePath("c");
    QVERIFY(QDir().mkpath(build));
    QProcessEnvironment compile = environment;
    compile.insert("PKG_CONFIG_PATH", libDir + "/pkgconfig");
    compile.insert("PKG_CONFIG_SYSROOT_DIR", root);
    const Run made = shell(QStringLiteral("cc -Wall -Wextra -Werror -o readcard %1 "
                                          "$(pkg-config --cflags --libs VR7400Reader)")
                               .arg(quoted(docDir + "/examples/readcard.c")),
                           compile, build);
    QVERIFY2(made.exitCode == 0, qPrintable(made.out));

    QProcessEnvironment run = environment;
    run.insert("LD_LIBRARY_PATH", libDir);
    const QString param = cardFiles("c-card");
    QVERIFY(!param.isEmpty());
    const Run read = shell("./readcard 16 " + quoted(param), run, build);
    QVERIFY2(read.exitCode == 0, qPrintable(read.out));
    QVERIFY2(read.out.contains(card().name + ' ' + card().cardNo + '\n'), qPrintable(read.out));
    QVERIFY2(shell("ldd ./readcard", run, build).out.contains(libDir + "/libVR7400Reader.so.2"),
             "the program did not use the installed library");
    // A C program links the library alone; Qt comes in through it.
    const Run needed = shell("readelf -d ./readcard", run, build);
    QVERIFY2(needed.exitCode == 0 && needed.out.contains("[libVR7400Reader.so.2]") &&
                 !needed.out.contains("libQt5"),
             qPrintable(needed.out));
    // A failure names its code and message.
    const Run failed = shell("LANG=C.UTF-8 ./readcard 5", run, build);
    QCOMPARE(failed.exitCode, 8);
    QVERIFY2(failed.out.contains("readcard: 8 参数错误\n"), qPrintable(failed.out));
}

void PackageTest::cppProgramThroughFindPackage() {
    const QString build = work.filePath("cpp");
    const Run configured = shell(QStringLiteral("%1 -S %2 -B %3 -G Ninja -DCMAKE_PREFIX_PATH=%4 "
                                                "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")
                                     .arg(quoted(CMAKE_PROGRAM), quoted(docDir + "/examples/cpp"),
                                          quoted(build), quoted(usr)),
                                 environment);
    QVERIFY2(configured.exitCode == 0, qPrintable(configured.out));
    QFile cache(build + "/CMakeCache.txt");
    QVERIFY(cache.open(QIODevice::ReadOnly));
    QVERIFY2(cache.readAll().contains("VR7400Reader_DIR:PATH=" + QFile::encodeName(libDir) +
                                      "/cmake/VR7400Reader"),
             "the package was not found among the installed files");
    const Run made = shell(quoted(CMAKE_PROGRAM) + " --build " + quoted(build), environment);
    QVERIFY2(made.exitCode == 0, qPrintable(made.out));

    QProcessEnvironment run = environment;
    run.insert("LD_LIBRARY_PATH", libDir);
    run.insert("QT_QPA_PLATFORM", "offscreen");
    const QString param = cardFiles("cpp-card");
    QVERIFY(!param.isEmpty());
    const Run read = shell("./readcard " + quoted(param), run, build);
    QVERIFY2(read.exitCode == 0, qPrintable(read.out));
    QVERIFY2(QRegularExpression(QRegularExpression::escape(card().name + ' ' + card().cardNo) +
                                ", photo [1-9][0-9]* bytes")
                 .match(read.out)
                 .hasMatch(),
             qPrintable(read.out));
}

void PackageTest::debianPackages() {
    const QString out = work.filePath("deb");
    const Run packed =
        shell(QStringLiteral("%1 -G DEB -B %2 --config %3")
                  .arg(quoted(CPACK_PROGRAM), quoted(out), quoted(BUILD_DIR "/CPackConfig.cmake")),
              environment);
    QVERIFY2(packed.exitCode == 0, qPrintable(packed.out));

    const QString version = QStringLiteral(PROJECT_VERSION);
    const QStringList packages{"libvr7400reader2", "libvr7400reader-dev", "vr7400reader-tools",
                               "browser-plugin-cardbridge"};
    QMap<QString, QStringList> contents;
    for (const QString& package : packages) {
        const QStringList debs = QDir(out).entryList({package + "_" + version + "_*.deb"});
        QVERIFY2(debs.size() == 1, qPrintable(package + ": " + debs.join(", ")));
        const QString deb = QDir(out).filePath(debs.first());
        const Run listed = shell("dpkg-deb --contents " + quoted(deb), environment);
        QCOMPARE(listed.exitCode, 0);
        // "mode owner size date time ./path", and "-> target" after a link.
        for (const QString& line : listed.out.split('\n', Qt::SkipEmptyParts))
            contents[package] << line.split(QRegularExpression("\\s+")).value(5);
        const QStringList strays = notShipped(contents[package]);
        QVERIFY2(strays.isEmpty(), qPrintable(package + " holds " + strays.join(", ")));
    }
    QVERIFY(
        contents["libvr7400reader2"].contains("./usr/lib/udev/rules.d/70-libvr7400reader2.rules"));
    QVERIFY(contents["vr7400reader-tools"].contains("./usr/bin/cardread"));
    QVERIFY(contents["browser-plugin-cardbridge"].contains("./usr/" PLUGIN_DIR "/npCardBridge.so"));

    // Dependencies computed from the binaries, the others on the library by version.
    const auto field = [&](const QString& package, const QString& name) {
        const QString deb = QDir(out).entryList({package + "_*.deb"}).value(0);
        return shell(QStringLiteral("dpkg-deb -f %1 %2").arg(quoted(QDir(out).filePath(deb)), name),
                     environment)
            .out;
    };
    const QString libraryDepends = field("libvr7400reader2", "Depends");
    QVERIFY2(libraryDepends.contains("libusb-1.0-0") && libraryDepends.contains("libqt5core5a"),
             qPrintable(libraryDepends));
    for (const QString& package : packages.mid(1))
        QVERIFY2(field(package, "Depends").contains("libvr7400reader2 (= " + version + ")"),
                 qPrintable(package));
    // The card image needs CJK and OCR-B fonts (the reader library composes it).
    const QString recommends = field("libvr7400reader2", "Recommends");
    QVERIFY2(recommends.contains("fonts-noto-cjk") && recommends.contains("fonts-ocr-b"),
             qPrintable(recommends));
    // The translations and the documentation the manual pages point to ship with the tools.
    for (const QString& file :
         {QStringLiteral("./usr/share/cardbridge/translations/cardread_zh_CN.qm"),
          QStringLiteral("./usr/share/doc/vr7400reader-tools/cardread.md")})
        QVERIFY2(contents["vr7400reader-tools"].contains(file), qPrintable(file));
    // The udev rule applies at once, to readers plugged in before too.
    const Run postinst = shell(
        "dpkg-deb --ctrl-tarfile " +
            quoted(QDir(out).filePath(QDir(out).entryList({"libvr7400reader2_*.deb"}).value(0))) +
            " | tar -xOf - ./postinst",
        environment);
    QVERIFY2(postinst.out.contains("idVendor=0483") && postinst.out.contains("idVendor=5000"),
             qPrintable(postinst.out));

    const Run lintian = shell("lintian --fail-on error " + quoted(out) + "/*.deb", environment);
    qInfo().noquote() << "lintian:" << lintian.out.trimmed();
    QVERIFY2(lintian.exitCode == 0, qPrintable("lintian exit " + QString::number(lintian.exitCode) +
                                               " (is it installed?)\n" + lintian.out));
    QVERIFY2(!QRegularExpression("^E: ", QRegularExpression::MultilineOption)
                  .match(lintian.out)
                  .hasMatch(),
             qPrintable(lintian.out));
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
