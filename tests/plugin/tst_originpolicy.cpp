// Which pages may use the reader: origins as the host reports them or page
// addresses, matched against the configured list or the local default.
#include "originpolicy.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Checks in two layers how a page address is reduced to an origin and how that origin is matched.
// The _data slots fill tables, and Qt Test runs the slot of the same name once per row, so a new
// case is just a new row. The last test takes the same rules through an ini file and QSettings.
class TestOriginPolicy : public QObject {
    Q_OBJECT
private slots:
    void originOf_data();
    void originOf();
    void allows_data();
    void allows();
    void fromSettings();
};

void TestOriginPolicy::originOf_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("origin");
    // Scheme and host are what remains here: the host is lowered, and path, query and fragment go,
    // so two pages of one site compare equal.
    QTest::newRow("page address") << "https://CRM.Example.com/app/index.html?token=x#top"
                                  << "https://crm.example.com";
    // https implies 443 and http implies 80, so spelling the port out must not make a second
    // origin; 8443 is a real difference and stays.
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
    QTest::newRow("IDN in ASCII form") << "https://例子.测试/"
                                       << "https://xn--fsqu00a.xn--0zwm56d";
    QTest::newRow("local file") << "file:///C:/pages/read.html"
                                << "file://";
    QTest::newRow("file as browsers report it") << "file://"
                                                << "file://";
    QTest::newRow("file on localhost") << "file://localhost/srv/read.html"
                                       << "file://";
    QTest::newRow("file on a share") << "file://server/share/read.html"
                                     << "file://server";
    // An empty result means that the address yields no origin. A bare host name ends up here too,
    // because it has no scheme.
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
    QTest::newRow("default: loopback lookalike")
        << absent << "http://localhost.evil.example/" << false;
    QTest::newRow("default: file on a share") << absent << "file://server/share/x.html" << false;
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
    QTest::newRow("list replaces the default") << site << "file:///home/op/read.html" << false;
    QTest::newRow("local in the list")
        << QStringList{"local", "https://crm.example.com"} << "http://localhost:3000/" << true;
    // An empty list differs from an absent one: with nothing listed, even the local file that the
    // default accepts is refused.
    QTest::newRow("empty list") << QStringList() << "file:///home/op/read.html" << false;
    QTest::newRow("invalid entries ignored")
        << QStringList{"*", "crm.example.com", "https://ok.example"} << "https://ok.example/"
        << true;
}

void TestOriginPolicy::allows() {
    QFETCH(QStringList, entries);
    QFETCH(QString, page);
    QFETCH(bool, allowed);
    const OriginPolicy policy =
        entries == QStringList{"<absent>"} ? OriginPolicy() : OriginPolicy(entries);
    QCOMPARE(policy.allows(page), allowed);
}

void TestOriginPolicy::fromSettings() {
    QTemporaryDir dir;
    const QString path = dir.filePath("IDCardReaderConfig.ini");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings splits an unquoted ini value at its commas, so this reads as three entries: an
        // origin, the local keyword and a bare host. The inner scope closes the file, which
        // flushes the text to disk before QSettings reads it.
        file.write("[Plugin]\nallowedOrigins=https://crm.example.com, local, crm.example.com\n");
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup("Plugin");
    // This has to be registered before the policy is built. Qt Test compares the full text and
    // fails the test if the warning never arrives, so rewording the message means changing it here
    // too.
    QTest::ignoreMessage(QtWarningMsg,
                         "allowedOrigins entry ignored, not an origin: crm.example.com");
    const OriginPolicy policy = OriginPolicy::fromSettings(settings);
    QVERIFY(policy.allows("https://crm.example.com/x"));
    QVERIFY(policy.allows("file:///x.html"));
    QVERIFY(!policy.allows("https://other.example/"));

    // The Plugin group is still open, so this replaces the key read above. The local entry goes
    // with the old value, and the file page accepted before is now refused.
    settings.setValue("allowedOrigins", "https://one.example"); // a single entry is a string
    QVERIFY(OriginPolicy::fromSettings(settings).allows("https://one.example"));
    QVERIFY(!OriginPolicy::fromSettings(settings).allows("file:///x.html"));
}

QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
