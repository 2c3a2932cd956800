// Which pages may use the reader: origins as the host reports them or page
// addresses, matched against the configured list or the local default.
#include "configfile.h"
#include "originpolicy.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Pins down which origin string a page address reduces to, and which pages a policy then admits.
// Policies are built directly from a list of entries, or from an ini file written to a temporary
// directory and read back through QSettings. The same kind of file also goes through the settings
// check, whose messages and verdict on the Plugin group are compared with tables. Each test builds
// its own policy or file, so the tests share no state and can run in any order.
class TestOriginPolicy : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by the _data suffix and runs the slot once per row.
    // Renaming one of a pair without the other leaves QFETCH with no data to fetch.
    void originOf_data();
    void originOf();
    void allows_data();
    void allows();
    void fromSettings();
    void internationalNames_data();
    void internationalNames();
    void settingsMistakes_data();
    void settingsMistakes();
};

namespace {
// The settings file as the operator wrote it, read as the plug-in reads it.
struct ConfigFixture {
    // Must stay declared above path: members are initialised in declaration order and path asks
    // dir for its name. The directory and the file in it are deleted with the fixture, so the
    // fixture has to outlive every read.
    QTemporaryDir dir;
    QString path = dir.filePath("IDCardReaderConfig.ini");

    // Takes raw bytes and opens without text mode, so byte order marks, UTF-16 and invalid UTF-8
    // reach the disk unchanged. The file is closed when the function returns, which flushes it
    // before anything reads it. A failed open or a short write gives false.
    bool write(const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // The encoding is set before the value is fetched, and the group is entered so that
    // allowedOrigins is looked up inside [Plugin]. The settings object ends with this function, so
    // the returned policy must hold all it needs.
    OriginPolicy pluginPolicy() {
        QSettings settings(path, QSettings::IniFormat);
        ConfigFile::readAsUtf8(settings);
        settings.beginGroup("Plugin");
        return OriginPolicy::fromSettings(settings);
    }
};
} // namespace

// An empty expected origin means the address has none. Otherwise the result is scheme, host and
// any non-default port, in one spelling, so that two origins can be compared as plain strings.
void TestOriginPolicy::originOf_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("origin");
    // The host is lower-cased, and the path /app/index.html, the query token=x and the fragment
    // top all go.
    QTest::newRow("page address") << "https://CRM.Example.com/app/index.html?token=x#top"
                                  << "https://crm.example.com";
    // 443 is implied by https, just as 80 is by http below; dropping it makes the spellings with
    // and without the port equal.
    QTest::newRow("default port dropped") << "https://crm.example.com:443/"
                                          << "https://crm.example.com";
    QTest::newRow("http default port") << "http://crm.example.com:80"
                                       << "http://crm.example.com";
    QTest::newRow("other port kept") << "https://crm.example.com:8443/x"
                                     << "https://crm.example.com:8443";
    QTest::newRow("origin as reported") << "http://localhost:8080"
                                        << "http://localhost:8080";
    QTest::newRow("user info ignored") << "https://user:pw@crm.example.com/"
                                       << "https://crm.example.com";
    QTest::newRow("IPv6") << "http://[::1]:8080/"
                          << "http://[::1]:8080";
    // Each label takes its xn-- form, so a Unicode address and its ASCII twin yield the same
    // string.
    QTest::newRow("IDN in ASCII form") << "https://例子.测试/"
                                       << "https://xn--fsqu00a.xn--0zwm56d";
    QTest::newRow("local file") << "file:///C:/pages/read.html"
                                << "file://";
    QTest::newRow("file as browsers report it") << "file://"
                                                << "file://";
    // For file addresses the host localhost means this machine, the same as no host at all.
    QTest::newRow("file on localhost") << "file://localhost/srv/read.html"
                                       << "file://";
    QTest::newRow("file on a share") << "file://server/share/read.html"
                                     << "file://server";
    QTest::newRow("UNC share") << "file:////Server/share/read.html"
                               << "file://server";
    QTest::newRow("UNC share, five slashes") << "file://///server/share/read.html"
                                             << "file://server";
    // Dropping localhost is not enough: the remaining path //server/share still names another
    // machine, and that name decides the origin.
    QTest::newRow("UNC share behind localhost") << "file://localhost//server/share/x.html"
                                                << "file://server";
    QTest::newRow("UNC without a server") << "file:////"
                                          << "";
    QTest::newRow("backslashes") << "file:///\\\\server\\share\\x.html"
                                 << "";
    QTest::newRow("opaque origin") << "null"
                                   << "";
    QTest::newRow("about:blank") << "about:blank"
                                 << "";
    QTest::newRow("data") << "data:text/html,<p>x"
                          << "";
    QTest::newRow("no scheme") << "crm.example.com"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestOriginPolicy::originOf() {
    QFETCH(QString, address);
    QFETCH(QString, origin);
    QCOMPARE(OriginPolicy::originOf(address), origin);
}

// The rows marked absent exercise the built-in default: local files, and loopback hosts over http
// or https on any port. The later rows use a configured list, which is matched by whole origin.
void TestOriginPolicy::allows_data() {
    QTest::addColumn<QStringList>("entries"); // {"<absent>"}: no list configured
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("allowed");
    const QStringList absent{"<absent>"};
    const QStringList site{"https://crm.example.com"};
    QTest::newRow("default: local file") << absent << "file:///home/op/read.html" << true;
    QTest::newRow("default: localhost any port") << absent << "http://localhost:8080/" << true;
    QTest::newRow("default: https loopback") << absent << "https://127.0.0.1/" << true;
    QTest::newRow("default: IPv6 loopback") << absent << "http://[::1]/" << true;
    QTest::newRow("default: a web site") << absent << "https://crm.example.com/" << false;
    // The host starts with localhost but is a different name, so a prefix comparison would wrongly
    // admit it.
    QTest::newRow("default: loopback lookalike")
        << absent << "http://localhost.evil.example/" << false;
    QTest::newRow("default: file on a share") << absent << "file://server/share/x.html" << false;
    QTest::newRow("default: UNC share") << absent << "file:////server/share/x.html" << false;
    QTest::newRow("default: UNC share, five slashes")
        << absent << "file://///server/share/x.html" << false;
    QTest::newRow("default: UNC share behind localhost")
        << absent << "file://localhost//server/share/x.html" << false;
    QTest::newRow("default: local file on localhost")
        << absent << "file://localhost/home/op/read.html" << true;
    QTest::newRow("default: Windows drive") << absent << "file:///C:/pages/read.html" << true;
    // A loopback host alone does not make a page local; the scheme counts too.
    QTest::newRow("default: other local scheme") << absent << "ftp://localhost/" << false;
    QTest::newRow("default: opaque") << absent << "null" << false;
    QTest::newRow("default: unknown page") << absent << "" << false;
    QTest::newRow("listed") << site << "https://crm.example.com/app?x=1" << true;
    QTest::newRow("listed, reported origin") << site << "https://crm.example.com" << true;
    QTest::newRow("listed with path and port")
        << QStringList{"https://crm.example.com:443/app/"} << "https://crm.example.com/" << true;
    QTest::newRow("other port") << site << "https://crm.example.com:8443/" << false;
    QTest::newRow("other scheme") << site << "http://crm.example.com/" << false;
    QTest::newRow("subdomain") << site << "https://evil.crm.example.com/" << false;
    QTest::newRow("suffix lookalike") << site << "https://crm.example.com.evil.example/" << false;
    // Configuring a list switches the local default off; the entry local in the next row brings it
    // back beside the listed sites.
    QTest::newRow("list replaces the default") << site << "file:///home/op/read.html" << false;
    QTest::newRow("local in the list")
        << QStringList{"local", "https://crm.example.com"} << "http://localhost:3000/" << true;
    // An empty list refuses everything, even local files, unlike an absent list, which means the
    // default.
    QTest::newRow("empty list") << QStringList() << "file:///home/op/read.html" << false;
    // The asterisk is no wildcard and a bare host has no scheme, so both are skipped, while the
    // valid entry next to them still works.
    QTest::newRow("invalid entries ignored")
        << QStringList{"*", "crm.example.com", "https://ok.example"} << "https://ok.example/"
        << true;
}

void TestOriginPolicy::allows() {
    QFETCH(QStringList, entries);
    QFETCH(QString, page);
    QFETCH(bool, allowed);
    // The marker picks the default constructor, since an empty list already has a meaning of its
    // own and could not stand for a missing one.
    const OriginPolicy policy =
        entries == QStringList{"<absent>"} ? OriginPolicy() : OriginPolicy(entries);
    QCOMPARE(policy.allows(page), allowed);
}

void TestOriginPolicy::fromSettings() {
    QTemporaryDir dir;
    const QString path = dir.filePath("IDCardReaderConfig.ini");
    {
        // The inner block closes the file, so its content is on disk before QSettings opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings splits the value at the commas into three entries: an origin, the word local,
        // and a host without a scheme that is expected to be rejected.
        file.write("[Plugin]\nallowedOrigins=https://crm.example.com, local, crm.example.com\n");
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup("Plugin");
    // Has to come before the call that logs. The test also fails if this exact message never
    // arrives, so it proves that the bad entry is reported.
    QTest::ignoreMessage(QtWarningMsg,
                         "allowedOrigins entry ignored, not an origin: crm.example.com");
    const OriginPolicy policy = OriginPolicy::fromSettings(settings);
    QVERIFY(policy.allows("https://crm.example.com/x"));
    // Admitted through the entry local, not through the default, which the list has replaced.
    QVERIFY(policy.allows("file:///x.html"));
    QVERIFY(!policy.allows("https://other.example/"));

    settings.setValue("allowedOrigins", "https://one.example"); // a single entry is a string
    // The group is still open, so setValue replaced the same key that fromSettings reads. The new
    // value no longer contains local, which is why the file page is refused next.
    QVERIFY(OriginPolicy::fromSettings(settings).allows("https://one.example"));
    QVERIFY(!OriginPolicy::fromSettings(settings).allows("file:///x.html"));
}

// Covers both spellings on both sides: the entry and the page must meet in the same form whichever
// way each was written.
void TestOriginPolicy::internationalNames_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("page");
    const QString unicode = "https://例子.测试";
    const QString ascii = "https://xn--fsqu00a.xn--0zwm56d";
    QTest::newRow("Unicode entry, Unicode page") << unicode << unicode + "/read.html";
    QTest::newRow("Unicode entry, ASCII page") << unicode << ascii + "/read.html";
    QTest::newRow("ASCII entry, Unicode page") << ascii << unicode + "/read.html";
    QTest::newRow("ASCII entry, ASCII page") << ascii << ascii;
    QTest::newRow("Unicode entry with port, ASCII page") << unicode + ":8443" << ascii + ":8443/x";
}

void TestOriginPolicy::internationalNames() {
    QFETCH(QString, entry);
    QFETCH(QString, page);
    // The BOM-less UTF-8 file any editor writes.
    ConfigFixture config;
    QVERIFY(config.write("[Plugin]\nallowedOrigins=" + entry.toUtf8() + "\n"));
    const OriginPolicy policy = config.pluginPolicy();
    // Shows that the entry was accepted as an origin, and not merely that some other rule let the
    // page in.
    QVERIFY(policy.invalidEntries().isEmpty());
    QVERIFY(policy.allows(page));
    QVERIFY(!policy.allows("https://xn--fsqu00a.xn--fiqs8s/")); // same name, other TLD
    QVERIFY(ConfigFile::check(config.path).isEmpty());
}

// The verdict is false where a mistake may have cost [Plugin] its allowedOrigins, and stays true
// for mistakes that leave that key alone. Expected lines carry the bare file name; the test puts
// the full path in.
void TestOriginPolicy::settingsMistakes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("lines");  // what the log says, one line each
    QTest::addColumn<bool>("pluginTrusted"); // [Plugin] allowedOrigins is used
    const QByteArray site = "allowedOrigins=https://crm.example.com\n";
    // A comment after the readerType value is fine here; the semicolon rows further down show that
    // after allowedOrigins it is reported.
    QTest::newRow("clean") << "[Plugin]\nreaderType=32 ; USB\n" + site + "[Bridge]\nport=17400\n"
                           << QStringList() << true;
    QTest::newRow("clean, UTF-8 BOM") << "\xef\xbb\xbf[Plugin]\n" + site << QStringList() << true;
    QTest::newRow("quoted semicolon")
        << QByteArray("[Plugin]\nallowedOrigins=\"https://a.example;x\"\n") << QStringList()
        << true;
    QTest::newRow("key in the wrong case")
        << QByteArray("[Plugin]\nallowedorigins=https://crm.example.com\n")
        << QStringList{"IDCardReaderConfig.ini line 2: key allowedorigins in [Plugin] ignored: "
                       "keys are case-sensitive, write allowedOrigins"}
        << false;
    // One wrong group name gives two messages, in line order: one for the group and one for the
    // key stranded in it.
    QTest::newRow("group in the wrong case")
        << "[plugin]\n" + site
        << QStringList{"IDCardReaderConfig.ini line 1: group [plugin] ignored: group names are "
                       "case-sensitive, write [Plugin]",
                       "IDCardReaderConfig.ini line 2: key allowedOrigins in [plugin] ignored: "
                       "it belongs in [Bridge] or [Plugin]"}
        << false;
    QTest::newRow("key in the wrong group")
        << QByteArray("[Bridge]\nreaderType=1\n")
        << QStringList{"IDCardReaderConfig.ini line 2: key readerType in [Bridge] ignored: it "
                       "belongs in [Plugin]"}
        << true;
    QTest::newRow("key before any group")
        << site + "[Plugin]\nreaderType=1\n"
        << QStringList{"IDCardReaderConfig.ini line 1: key allowedOrigins before any group "
                       "ignored: it belongs in [Bridge] or [Plugin]"}
        << false;
    QTest::newRow("unknown key")
        << QByteArray("[Plugin]\nalowedOrigins=https://crm.example.com\n")
        << QStringList{"IDCardReaderConfig.ini line 2: unknown key alowedOrigins in [Plugin] "
                       "ignored"}
        << false;
    QTest::newRow("second Plugin group")
        << "[Plugin]\nreaderType=1\n[Bridge]\nport=1\n[Plugin]\n" + site
        << QStringList{"IDCardReaderConfig.ini line 5: [Plugin] appears a second time (first "
                       "on line 1); its settings are ignored: keep one [Plugin] group"}
        << false;
    // The value stops at the semicolon, so only the first site would be left. The list is then not
    // what the operator wrote, and the verdict is false.
    QTest::newRow("entries cut at a semicolon")
        << QByteArray("[Plugin]\nallowedOrigins=https://crm.example.com;https://b.example\n")
        << QStringList{"IDCardReaderConfig.ini line 2: allowedOrigins ends at \";\", which "
                       "starts a comment: separate entries with commas"}
        << false;
    QTest::newRow("entries cut at a semicolon and a blank")
        << QByteArray("[Plugin]\nallowedOrigins=https://crm.example.com ; https://b.example\n")
        << QStringList{"IDCardReaderConfig.ini line 2: allowedOrigins ends at \";\", which "
                       "starts a comment: separate entries with commas"}
        << false;
    QTest::newRow("no key=value") << QByteArray("[Plugin]\nhttps://crm.example.com\n")
                                  << QStringList{"IDCardReaderConfig.ini line 2: line ignored, no "
                                                 "key=value: https://crm.example.com"}
                                  << false;
    QString utf16 = QString::fromUtf8("[Plugin]\n" + site);
    QByteArray utf16Bytes("\xff\xfe");
    // The length is passed explicitly because ASCII characters in UTF-16 contain zero bytes, at
    // which a plain C string would end. Each code unit takes two bytes, hence size times two.
    utf16Bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    QTest::newRow("UTF-16")
        << utf16Bytes
        << QStringList{"IDCardReaderConfig.ini is UTF-16 text: its settings are ignored; save it "
                       "as UTF-8"}
        << false;
    // The byte E9 opens a multi-byte sequence in UTF-8, but a line break follows. Although it
    // stands in a comment, the whole file is rejected.
    QTest::newRow("not UTF-8") << "[Plugin]\n" + site + "; caf\xe9\n"
                               << QStringList{"IDCardReaderConfig.ini is not UTF-8 text: its "
                                              "settings are ignored; save it as UTF-8"}
                               << false;
    QTest::newRow("a Bridge mistake leaves Plugin alone")
        << "[Plugin]\n" + site + "[Bridge]\nPort=1\n"
        << QStringList{"IDCardReaderConfig.ini line 4: key Port in [Bridge] ignored: keys are "
                       "case-sensitive, write port"}
        << true;
    QTest::newRow("cardread's key in the wrong case")
        << "[Plugin]\n" + site + "[cardread]\nType=16\n"
        << QStringList{"IDCardReaderConfig.ini line 4: key Type in [cardread] ignored: keys are "
                       "case-sensitive, write type"}
        << true;
    // There is no [Plugin] group here at all, and the verdict is still true: a missing group is
    // not a mistake.
    QTest::newRow("cardread's group in the wrong case")
        << QByteArray("[CardRead]\nparamFile=/home/desk/sam.json\n")
        << QStringList{"IDCardReaderConfig.ini line 1: group [CardRead] ignored: group names are "
                       "case-sensitive, write [cardread]",
                       "IDCardReaderConfig.ini line 2: key paramFile in [CardRead] ignored: it "
                       "belongs in [cardread]"}
        << true;
}

// QFETCH makes local copies, so rewriting lines below leaves the table untouched.
void TestOriginPolicy::settingsMistakes() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, lines);
    QFETCH(bool, pluginTrusted);
    ConfigFixture config;
    QVERIFY(config.write(file));
    const QList<ConfigFile::Problem> problems = ConfigFile::check(config.path);
    QStringList texts;
    for (const ConfigFile::Problem& problem : problems)
        texts << problem.text;
    // Each line names the file by its whole path.
    for (QString& line : lines)
        line.replace(QLatin1String("IDCardReaderConfig.ini"),
                     QDir::toNativeSeparators(config.path));
    // Compares number, wording and order of the messages; for the clean rows both lists must be
    // empty.
    QCOMPARE(texts, lines);
    QCOMPARE(ConfigFile::trusted(problems, "Plugin"), pluginTrusted);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// afterwards because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
