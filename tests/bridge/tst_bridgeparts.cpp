// The bridge's parts without sockets: the request head that sorts a new
// connection, the pages it serves, its settings and where it may listen, the
// table that tells whose a connection is, and the client published for sites.
#include "bridgesettings.h"
#include "configfiles.h"
#include "listenaddress.h"
#include "peeruser.h"
#include "requesthead.h"
#include "staticfiles.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test stores each column value by its meta-type, so the enum must be declared here, at global
// scope, before addColumn and QFETCH use it as a column type.
Q_DECLARE_METATYPE(RequestHead::State)

namespace {
// Fields are passed without a final line break, and several are joined with "\r\n" by the caller.
// An explicitly empty array drops the field block, so "HELLO" becomes "HELLO\r\n\r\n". The default
// Host carries port 17400, the same port pages() hands to StaticFiles.
QByteArray head(const QByteArray& requestLine, const QByteArray& fields = "Host: 127.0.0.1:17400") {
    return requestLine + "\r\n" + (fields.isEmpty() ? QByteArray() : fields + "\r\n") + "\r\n";
}

// The response's status code, header block and body.
struct Response {
    // Stays 0 when the three characters at the status position are no number, as toInt() gives 0
    // then.
    int status = 0;
    // Holds the status line too, so even the first field is preceded by "\r\n" and can be searched
    // for with it.
    QByteArray fields;
    QByteArray body;
};

// Cuts at the first blank line, so a blank line inside the body does no harm. "HTTP/1.1 " is 9
// characters long, which puts the status code of "HTTP/1.1 200 OK" at offset 9.
Response split(const QByteArray& bytes) {
    Response response;
    const int end = bytes.indexOf("\r\n\r\n");
    response.status = bytes.mid(9, 3).toInt();
    // The line break after the last field is cut off as well. A search that ends in "\r\n"
    // therefore finds a field only when another one follows it.
    response.fields = bytes.left(end);
    response.body = bytes.mid(end + 4);
    return response;
}
} // namespace

// Qt Test calls the private slots in the order declared. A slot whose name ends in _data fills a
// table first, and the test of the same name then runs once for each row. The class has no data
// members, so a new test must set up what it needs itself.
class TestBridgeParts : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other tests, so the files are registered by the time
    // pages() asks for them.
    void initTestCase() { StaticFiles::registerResources(); }
    void requestHead_data();
    void requestHead();
    void requestFields();
    void pages_data();
    void pages();
    void settings_data();
    void settings();
    void settingsInLayers();
    void lockedSiteList_data();
    void lockedSiteList();
    void settingsFilesFound();
    void listenAddresses_data();
    void listenAddresses();
    void hostOfARequest_data();
    void hostOfARequest();
    void ownerInTheSocketTable_data();
    void ownerInTheSocketTable();
    void publishedClient();
};

// The upgrade column matters only in rows that expect Complete; requestHead() doesn't look at it
// for the other states.
void TestBridgeParts::requestHead_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<RequestHead::State>("state");
    QTest::addColumn<bool>("upgrade");
    QTest::newRow("page request") << head("GET / HTTP/1.1") << RequestHead::State::Complete
                                  << false;
    QTest::newRow("handshake") << head("GET / HTTP/1.1",
                                       "Host: x\r\nConnection: Upgrade\r\nUpgrade: websocket")
                               << RequestHead::State::Complete << true;
    // Connection is a comma-separated list, and neither field names nor these tokens depend on
    // case: "keep-alive, upgrade" with "UPGRADE: WebSocket" must count just like the plain
    // spelling above.
    QTest::newRow("handshake, listed and cased")
        << head("GET / HTTP/1.1", "Connection: keep-alive, upgrade\r\nUPGRADE: WebSocket")
        << RequestHead::State::Complete << true;
    // Asking for an upgrade is not enough, the protocol must be websocket. The head itself is
    // still Complete, so the request can be answered as an ordinary one.
    QTest::newRow("upgrade to something else")
        << head("GET / HTTP/1.1", "Connection: Upgrade\r\nUpgrade: h2c")
        << RequestHead::State::Complete << false;
    // The Host line is ended but the blank line is still to come, so the parser has to ask for
    // more bytes rather than reject the request.
    QTest::newRow("head not finished")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << RequestHead::State::Incomplete << false;
    // The 19 bytes before the filler push the total to MaxBytes + 19 with no end in sight. Without
    // this state a peer could keep the parser waiting for more without limit.
    QTest::newRow("head too large")
        << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(RequestHead::MaxBytes, 'a')
        << RequestHead::State::TooLarge << false;
    // The same oversized field, but with the closing blank line. The bound must be applied even
    // when the end of the head is found, or the result would depend on how the bytes arrived.
    QTest::newRow("finished past the bound")
        << head("GET / HTTP/1.1", "X: " + QByteArray(RequestHead::MaxBytes, 'a'))
        << RequestHead::State::TooLarge << false;
    // The blank line is there, so this is a finished head whose first line is no request line:
    // Malformed, not Incomplete.
    QTest::newRow("no HTTP") << head("HELLO", QByteArray()) << RequestHead::State::Malformed
                             << false;
    QTest::newRow("field without colon")
        << head("GET / HTTP/1.1", "Host 127.0.0.1") << RequestHead::State::Malformed << false;
}

// The parsed fields are compared only for Complete. The rows that reach that state are all GET
// requests, so a new Complete row with another method would need a column for it.
void TestBridgeParts::requestHead() {
    QFETCH(QByteArray, bytes);
    QFETCH(RequestHead::State, state);
    QFETCH(bool, upgrade);
    RequestHead parsed;
    QCOMPARE(RequestHead::parse(bytes, &parsed), state);
    if (state == RequestHead::State::Complete) {
        QCOMPARE(parsed.method, QByteArray("GET"));
        QCOMPARE(parsed.isWebSocketUpgrade(), upgrade);
    }
}

void TestBridgeParts::requestFields() {
    RequestHead parsed;
    QCOMPARE(
        RequestHead::parse(
            head("GET /a/b.js?x=1#y HTTP/1.1", "Host: [::1]:17400\r\nX-A: 1\r\nx-a:  2 "), &parsed),
        RequestHead::State::Complete);
    // The query and the fragment are cut off: "/a/b.js?x=1#y" leaves "/a/b.js".
    QCOMPARE(parsed.path(), QByteArray("/a/b.js"));
    // X-A and x-a are one field given twice. The values are trimmed ("  2 " becomes "2") and
    // joined with ", " in the order they came.
    QCOMPARE(parsed.field("x-a"), QByteArray("1, 2"));
}

// Rows that expect an error leave the type empty, since pages() returns before it compares the
// content type.
void TestBridgeParts::pages_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("demo page") << head("GET / HTTP/1.1") << 200
                               << QByteArray("text/html; charset=utf-8");
    QTest::newRow("demo page by name, with a query")
        << head("GET /index.html?reader=1 HTTP/1.1") << 200
        << QByteArray("text/html; charset=utf-8");
    QTest::newRow("client") << head("GET /idcardreader.js HTTP/1.1") << 200
                            << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("style") << head("GET /demo.css HTTP/1.1") << 200
                           << QByteArray("text/css; charset=utf-8");
    QTest::newRow("as localhost") << head("GET / HTTP/1.1", "Host: localhost:17400") << 200
                                  << QByteArray("text/html; charset=utf-8");
    QTest::newRow("as [::1]") << head("GET / HTTP/1.1", "Host: [::1]:17400") << 200
                              << QByteArray("text/html; charset=utf-8");
    QTest::newRow("head only") << head("HEAD /idcardreader.js HTTP/1.1") << 200
                               << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("no such file") << head("GET /missing.js HTTP/1.1") << 404 << QByteArray();
    // The first of four paths that must end in 404 although they name index.html, a file the
    // bridge does serve: by dot segments, by the same segments percent-encoded, through a
    // sub-folder, and with a leading dot.
    QTest::newRow("out of the folder")
        << head("GET /../web/index.html HTTP/1.1") << 404 << QByteArray();
    QTest::newRow("encoded way out")
        << head("GET /%2e%2e/index.html HTTP/1.1") << 404 << QByteArray();
    QTest::newRow("sub-folder") << head("GET /web/index.html HTTP/1.1") << 404 << QByteArray();
    QTest::newRow("hidden name") << head("GET /.index.html HTTP/1.1") << 404 << QByteArray();
    // The file exists, so the method alone decides here: 405 rather than 404, and pages() then
    // also expects the Allow field.
    QTest::newRow("other method") << head("POST / HTTP/1.1") << 405 << QByteArray();
    // A site whose name was pointed at this machine: refused before the files (tst_bridgeserver).
}

// The checks before the early return hold for error responses as well, so a 404 or 405 must close
// the connection and forbid content sniffing just as a page does.
void TestBridgeParts::pages() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    RequestHead parsed;
    QCOMPARE(RequestHead::parse(request, &parsed), RequestHead::State::Complete);
    const Response response = split(StaticFiles::respond(parsed, 17400));
    QCOMPARE(response.status, status);
    QVERIFY(response.fields.contains("\r\nConnection: close"));
    QVERIFY(response.fields.contains("\r\nX-Content-Type-Options: nosniff"));
    if (status == 405)
        QVERIFY(response.fields.contains("\r\nAllow: GET, HEAD"));
    // Errors carry no content type or page policy that this test fixes, so the rest applies to
    // served files only.
    if (status != 200)
        return;
    QVERIFY(response.fields.contains("\r\nContent-Type: " + type + "\r\n"));
    // The number is read from just behind the field name up to the next "\r". If the field starts
    // at offset 50, its 18 characters lead to offset 68, and a "\r" at 72 yields the four digits
    // between.
    const QByteArray length = "\r\nContent-Length: ";
    const int at = response.fields.indexOf(length) + length.size();
    const int size = response.fields.mid(at, response.fields.indexOf('\r', at) - at).toInt();
    QVERIFY(size > 0);
    // A HEAD answer announces the length the file has but sends no body, so the announced size
    // must be positive while the body is empty.
    QCOMPARE(response.body.size(), parsed.method == "HEAD" ? 0 : size);
    // No other site may load the bridge's files, the client above all.
    QVERIFY(response.fields.contains("\r\nCross-Origin-Resource-Policy: same-origin\r\n"));
    // The demo page may connect to the bridge under its names, and nowhere else.
    QCOMPARE(response.fields.contains("Content-Security-Policy: default-src 'self';"),
             type.startsWith("text/html"));
    // The policy must name the port given to respond(). A page served on 17400 whose policy named
    // another port could not open its socket to the bridge.
    if (type.startsWith("text/html"))
        QVERIFY(response.fields.contains(
            "connect-src 'self' ws://127.0.0.1:17400 ws://localhost:17400;"));
}

void TestBridgeParts::settings_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("origins"); // {"-"}: no list
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("problems");
    // An empty list is a valid setting with a meaning of its own, so "no list at all" needs a
    // marker that can't be confused with it.
    const QStringList none{"-"};
    QTest::newRow("no file") << QByteArray() << 17400 << none << 90 << 0;
    // Zero is a valid image quality and must not be taken for a missing value. The space after the
    // comma is not part of the second origin.
    QTest::newRow("every key")
        << QByteArray("[Bridge]\nport=18000\nallowedOrigins=https://crm.example.com, "
                      "https://crm.example.com:8443\ncardImageQuality=0\n")
        << 18000 << QStringList{"https://crm.example.com", "https://crm.example.com:8443"} << 0
        << 0;
    // QSettings hands back a value without a comma as a plain string, not a list; it still has to
    // arrive as a list of one.
    QTest::newRow("one origin") << QByteArray("[Bridge]\nallowedOrigins=https://a.example\n")
                                << 17400 << QStringList{"https://a.example"} << 90 << 0;
    // The key is present but empty, so allowedOrigins holds a value, an empty list, unlike in the
    // first row where it holds none.
    QTest::newRow("empty list: own pages only")
        << QByteArray("[Bridge]\nallowedOrigins=\n") << 17400 << QStringList() << 90 << 0;
    // Only the [Bridge] group is read: port=1 under [Plugin] leaves 17400 in place and is not
    // reported as a problem either.
    QTest::newRow("the plug-in's list is not the bridge's")
        << QByteArray("[Plugin]\nallowedOrigins=https://a.example\nport=1\n") << 17400 << none << 90
        << 0;
    // 70000 is above 65535, the highest port, and 101 is just past the accepted quality. Each bad
    // value is counted as one problem and leaves its default, 17400 and 90.
    QTest::newRow("values out of range")
        << QByteArray("[Bridge]\nport=70000\ncardImageQuality=101\n") << 17400 << none << 90 << 2;
    QTest::newRow("no numbers") << QByteArray("[Bridge]\nport=web\ncardImageQuality=high\n")
                                << 17400 << none << 90 << 2;
}

void TestBridgeParts::settings() {
    QFETCH(QByteArray, ini);
    QFETCH(int, port);
    QFETCH(QStringList, origins);
    QFETCH(int, quality);
    QFETCH(int, problems);
    QTemporaryDir dir;
    const QString path = dir.filePath("IDCardReaderConfig.ini");
    // For the "no file" row nothing is written, so the reader meets a path that does not exist.
    // The inner scope closes the file, and so flushes it, before QSettings opens the same path.
    if (!ini.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    QSettings file(path, QSettings::IniFormat);
    const BridgeSettings settings = BridgeSettings::read(file);
    QCOMPARE(int(settings.port), port);
    QCOMPARE(settings.allowedOrigins.has_value(), origins != QStringList{"-"});
    // Dereferencing is allowed only when a list is present; the comparison above has already
    // settled whether there should be one.
    if (settings.allowedOrigins)
        QCOMPARE(*settings.allowedOrigins, origins);
    QCOMPARE(settings.cardImageQuality, quality);
    QCOMPARE(settings.problems.size(), problems);
}

// Which settings files a program reads, by where it is: installed or not,
// under any prefix, on Windows under Program Files or not.
void TestBridgeParts::settingsFilesFound() {
    const QString name = "IDCardReaderConfig.ini";
    const QString home = "/home/desk/.config";
    // The order matters: the system's file comes before the user's because readFiles() lets later
    // files win. A program in /usr/bin looks in /etc, not in /usr/etc.
    QCOMPARE(ConfigFiles::pathsFor("/usr/bin", home),
             QStringList({"/etc/cardbridge/" + name, home + "/cardbridge/" + name}));
    // /usr/local keeps its settings under its own prefix, and the trailing slash of the program's
    // folder makes no difference.
    QCOMPARE(ConfigFiles::pathsFor("/usr/local/bin/", home),
             QStringList({"/usr/local/etc/cardbridge/" + name, home + "/cardbridge/" + name}));

    // Any other prefix counts as installed by the etc/cardbridge its install made.
    QTemporaryDir prefix;
    QVERIFY(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("etc/cardbridge"));
    // The extra file comes last, so it wins over both others. A relative name is resolved against
    // the current folder, not against the program's.
    QCOMPARE(ConfigFiles::pathsFor(prefix.filePath("bin"), home, "extra.ini"),
             QStringList({prefix.filePath("etc/cardbridge/") + name, home + "/cardbridge/" + name,
                          QDir::current().absoluteFilePath("extra.ini")}));
    // A build folder has none: the file beside the program only.
    QTemporaryDir build;
    QVERIFY(QDir(build.path()).mkpath("bin"));
    // Without etc/cardbridge beside bin, even the user's file is left out, so a build run from its
    // folder doesn't pick up the settings of an installed copy.
    QCOMPARE(ConfigFiles::pathsFor(build.filePath("bin"), home),
             QStringList({build.filePath("bin/") + name}));

    // Windows: beside the program, then for an installed copy the user's.
    const QStringList programFiles{"C:\\Program Files", "", "C:\\Program Files (x86)"};
    const QString appData = "C:\\Users\\desk\\AppData\\Roaming";
    // Paths are returned with forward slashes, whichever kind they came in with.
    QCOMPARE(ConfigFiles::windowsPathsFor("C:\\Program Files\\CardBridge", programFiles, appData),
             QStringList({"C:/Program Files/CardBridge/" + name,
                          "C:/Users/desk/AppData/Roaming/CardBridge/" + name}));
    // Windows paths are compared without regard to case, so the lower-case folder counts as
    // installed, but the result keeps the spelling it was given.
    QCOMPARE(
        ConfigFiles::windowsPathsFor("c:/program files (x86)/cardbridge", programFiles, appData),
        QStringList({"c:/program files (x86)/cardbridge/" + name,
                     "C:/Users/desk/AppData/Roaming/CardBridge/" + name}));
    // "C:\Program Files2" begins with the text "C:\Program Files" yet is another folder. A bare
    // prefix comparison would take it for an installed copy and add the user's file.
    for (const char* elsewhere : {"C:\\build\\win\\x64\\bin", "C:\\Program Files2\\CardBridge"})
        QCOMPARE(ConfigFiles::windowsPathsFor(elsewhere, programFiles, appData),
                 QStringList({QString(elsewhere).replace('\\', '/') + "/" + name}));
}

// A later file's value wins where it is understood; one it spoilt leaves the earlier file's.
void TestBridgeParts::settingsInLayers() {
    QTemporaryDir dir;
    // Returns the full path, or an empty string if the file could not be opened or written whole.
    // The file is closed when the lambda returns, before readFiles() opens it.
    const auto write = [&dir](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? file.fileName()
                                                                                   : QString();
    };
    const QString system = write("system.ini", "[Bridge]\nport=18000\ncardImageQuality=50\n"
                                               "allowedOrigins=https://a.example\n");
    const QString user = write("user.ini", "[Bridge]\nport=web\ncardImageQuality=70\n");
    QVERIFY(!system.isEmpty() && !user.isEmpty());
    // Has to be set before the call that logs it. Qt Test fails the test if the message never
    // comes, so this also proves that the bad port is reported with its file and value.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^cardbridge ignores a setting of .*user"
                                                          "\\.ini: port is no port number: web$"));
    // Each key is settled by itself. The user's port "web" is rejected and 18000 stays, the user's
    // quality 70 replaces 50, and the site list, which the user's file doesn't mention, stays as
    // the system's file set it.
    const BridgeSettings settings = BridgeSettings::readFiles({system, user});
    QCOMPARE(int(settings.port), 18000);
    QCOMPARE(settings.cardImageQuality, 70);
    QCOMPARE(settings.allowedOrigins, std::optional<QStringList>(QStringList{"https://a.example"}));
}

// The administrator's file (read first) may lock the site list: a user's file
// and a --config file read after it may narrow the list, never widen it.
void TestBridgeParts::lockedSiteList_data() {
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("commandLine");
    QTest::addColumn<QStringList>("origins");  // {"-"}: no list
    QTest::addColumn<QStringList>("warnings"); // patterns of the lines logged
    // Builds the pattern for one dropped entry. The entry is escaped so that the dots in an origin
    // match only dots; the file name goes into the pattern as it is.
    const auto dropped = [](const QString& file, const QString& entry) {
        return QStringLiteral("^cardbridge ignores an allowedOrigins entry of .*/%1 that the "
                              "locked list does not admit: \"%2\"$")
            .arg(file, QRegularExpression::escape(entry));
    };
    const QByteArray locked = "[Bridge]\nlocked=true\nallowedOrigins=https://a.example, "
                              "https://b.example\n";
    QTest::newRow("unlocked: the user's list replaces the system's")
        << QByteArray("[Bridge]\nallowedOrigins=https://a.example\n")
        << QByteArray("[Bridge]\nallowedOrigins=https://evil.example\n") << QByteArray()
        << QStringList{"https://evil.example"} << QStringList();
    QTest::newRow("locked: a site the system does not list is dropped")
        << locked
        << QByteArray("[Bridge]\nallowedOrigins=https://b.example, https://evil.example\n")
        << QByteArray() << QStringList{"https://b.example"}
        << QStringList{dropped("user.ini", "https://evil.example")};
    QTest::newRow("locked: the user may narrow it to none")
        << locked << QByteArray("[Bridge]\nallowedOrigins=\n") << QByteArray() << QStringList()
        << QStringList();
    // A missing key is not an empty list: here both locked entries stay, while the row above ends
    // with none.
    QTest::newRow("locked: a user's file without a list keeps the system's")
        << locked << QByteArray("[Bridge]\ncardImageQuality=50\n") << QByteArray()
        << QStringList{"https://a.example", "https://b.example"} << QStringList();
    // A lock with no list admits no site at all. The result is an empty list rather than no list,
    // and the user's entry is reported.
    QTest::newRow("locked without a list: the user adds nothing")
        << QByteArray("[Bridge]\nlocked=true\n")
        << QByteArray("[Bridge]\nallowedOrigins=https://a.example\n") << QByteArray()
        << QStringList() << QStringList{dropped("user.ini", "https://a.example")};
    // Both the word "local" and a concrete localhost origin need "local" in the locked list. Each
    // is dropped with a warning of its own.
    QTest::newRow("locked: local pages only where the system admits them")
        << locked << QByteArray("[Bridge]\nallowedOrigins=local, http://localhost:8080\n")
        << QByteArray() << QStringList()
        << QStringList{dropped("user.ini", "local"), dropped("user.ini", "http://localhost:8080")};
    // One "local" in the locked list admits concrete localhost origins as well as the word in any
    // case. Entries that pass keep the user's spelling, hence "LOCAL" in the result.
    QTest::newRow("locked with local: the user's local pages stay")
        << QByteArray("[Bridge]\nlocked=true\nallowedOrigins=local\n")
        << QByteArray("[Bridge]\nallowedOrigins=http://localhost:8080, LOCAL\n") << QByteArray()
        << QStringList{"http://localhost:8080", "LOCAL"} << QStringList();
    // Origins are compared by meaning, not by text: the xn-- labels are the ASCII form of the same
    // host name, and 443 is the default port of https. The user's spelling is what remains.
    QTest::newRow("locked: a listed site in another spelling stays")
        << QByteArray("[Bridge]\nlocked=true\nallowedOrigins=https://例子.测试\n")
        << QByteArray("[Bridge]\nallowedOrigins=https://xn--fsqu00a.xn--0zwm56d:443\n")
        << QByteArray() << QStringList{"https://xn--fsqu00a.xn--0zwm56d:443"} << QStringList();
    // Once an earlier file has set the lock, locked=false in a later one has no effect. The user's
    // only entry is dropped, which leaves an empty list.
    QTest::newRow("locked: the user cannot unlock it")
        << locked << QByteArray("[Bridge]\nlocked=false\nallowedOrigins=https://evil.example\n")
        << QByteArray() << QStringList()
        << QStringList{dropped("user.ini", "https://evil.example")};
    // The user's file is absent here, so the lock has to reach past it to the third file.
    QTest::newRow("locked: the --config file is bounded too")
        << locked << QByteArray()
        << QByteArray("[Bridge]\nallowedOrigins=https://evil.example, https://a.example\n")
        << QStringList{"https://a.example"}
        << QStringList{dropped("extra.ini", "https://evil.example")};
    QTest::newRow("a lock that is neither true nor false locks")
        << QByteArray("[Bridge]\nlocked=maybe\nallowedOrigins=https://a.example\n")
        << QByteArray("[Bridge]\nallowedOrigins=https://evil.example\n") << QByteArray()
        << QStringList()
        << QStringList{"^cardbridge ignores a setting of .*/system\\.ini : locked is neither true "
                       "nor false: maybe; the site list counts as locked$",
                       dropped("user.ini", "https://evil.example")};
    // A misspelt key could mean a lock the administrator believes is set. No list is taken from
    // either file, neither the system's nor the user's, so the result is no list instead of an
    // empty one.
    QTest::newRow("a lock in the wrong case: own pages only")
        << QByteArray("[Bridge]\nLocked=true\nallowedOrigins=https://a.example\n")
        << QByteArray("[Bridge]\nallowedOrigins=https://evil.example\n") << QByteArray()
        << QStringList{"-"}
        << QStringList{"^system\\.ini line 2: key Locked in \\[Bridge\\] ignored: keys are "
                       "case-sensitive, write locked$",
                       "^cardbridge admits its own pages only until IDCardReaderConfig\\.ini is "
                       "mended$"};
}

void TestBridgeParts::lockedSiteList() {
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, commandLine);
    QFETCH(QStringList, origins);
    QFETCH(QStringList, warnings);
    QTemporaryDir dir;
    QStringList paths;
    // The order of the pairs is the order of reading, system first. The path is listed even when
    // the text is empty, but the file is then not created, so readFiles() also has to cope with
    // absent files.
    for (const auto& [name, text] : {std::pair{"system.ini", system}, std::pair{"user.ini", user},
                                     std::pair{"extra.ini", commandLine}}) {
        paths << dir.filePath(name);
        QFile file(paths.last());
        QVERIFY(text.isEmpty() || (file.open(QIODevice::WriteOnly) && file.write(text) > 0));
    }
    // Expected warnings must be registered before readFiles() runs. One that is not logged fails
    // the row, so a silently dropped entry is caught too.
    for (const QString& warning : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const BridgeSettings settings = BridgeSettings::readFiles(paths);
    QCOMPARE(settings.allowedOrigins.has_value(), origins != QStringList{"-"});
    if (settings.allowedOrigins)
        QCOMPARE(*settings.allowedOrigins, origins);
}

void TestBridgeParts::listenAddresses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses"); // empty: refused
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << QStringList{"127.0.0.1"};
    QTest::newRow("IPv6 loopback") << "::1" << QStringList{"::1"};
    QTest::newRow("IPv6 loopback in brackets") << "[::1]" << QStringList{"::1"};
    // One name gives two addresses, and the test compares them in order: IPv4 first, then IPv6.
    QTest::newRow("localhost: both") << "localhost" << QStringList{"127.0.0.1", "::1"};
    // A wildcard would accept connections on all interfaces of the machine, so it is refused like
    // an address in the network.
    QTest::newRow("wildcard") << "0.0.0.0" << QStringList();
    QTest::newRow("IPv6 wildcard") << "::" << QStringList();
    QTest::newRow("private network") << "192.168.1.5" << QStringList();
    QTest::newRow("a host name") << "reader.example" << QStringList();
}

void TestBridgeParts::listenAddresses() {
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QList<QHostAddress> parsed;
    QString error;
    // Success, a filled address list and an empty error go together. On refusal the list must stay
    // empty, and the message must quote the text as it was given.
    QCOMPARE(ListenAddress::parse(text, &parsed, &error), !addresses.isEmpty());
    QStringList names;
    for (const QHostAddress& address : parsed)
        names << address.toString();
    QCOMPARE(names, addresses);
    QCOMPARE(error.isEmpty(), !addresses.isEmpty());
    if (addresses.isEmpty())
        QVERIFY(error.startsWith("refusing to listen on " + text + ":"));
}

void TestBridgeParts::hostOfARequest_data() {
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("loopback");
    const QList<QPair<const char*, bool>> rows{
        {"Host: 127.0.0.1:17400", true},
        {"Host: 127.0.0.1", true},
        {"Host: localhost:17400", true},
        {"Host: LocalHost", true},
        {"Host: [::1]:17400", true},
        {"Host: [::1]", true},
        {"Host: 127.0.0.1:17401", false},
        {"Host: localhost:017400", false},
        {"Host: 127.0.0.1:", false},
        {"Host: [evil.test", false},
        {"Host: [::1]evil.test", false},
        {"Host: [::1", false},
        {"Host: ::1", false},
        {"Host: [0:0:0:0:0:0:0:1]:17400", false},
        {"Host: localhost.:17400", false},
        {"Host: 127.0.0.1.evil.test:17400", false},
        {"Host: evil.test:17400", false},
        {"Host: 127.0.0.2:17400", false},
        {"Host: 127.0.0.1:17400\r\nHost: evil.test", false},
        {"Host:", false},
        {"User-Agent: no Host field", false},
    };
    // The header text serves as both row name and data, so it must be unique within the list.
    for (const auto& row : rows)
        QTest::newRow(row.first) << QByteArray(row.first) << row.second;
}

void TestBridgeParts::hostOfARequest() {
    QFETCH(QByteArray, fields);
    QFETCH(bool, loopback);
    RequestHead parsed;
    // Even a missing, empty or repeated Host has to parse as Complete. That leaves the decision to
    // addressedToLoopback() alone, not to the parser.
    QCOMPARE(RequestHead::parse(head("GET / HTTP/1.1", fields), &parsed),
             RequestHead::State::Complete);
    // The bridge refuses pages and handshakes alike by this rule (tst_bridgeserver).
    QCOMPARE(parsed.addressedToLoopback(17400), loopback);
}

void TestBridgeParts::ownerInTheSocketTable_data() {
    // Lines as the kernel writes them (x86: address words in memory order).
    const QByteArray tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:43F8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
        "       0 11 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0100007F:43F8 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 "
        "       0 12 1 0000000000000000 20 4 30 10 -1\n"
        "   2: 0100007F:D431 0100007F:43F8 01 00000000:00000000 00:00000000 00000000 65534 "
        "       0 13 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0100007F:D432 0100007F:43F8 01 00000000:00000000 00:00000000 00000000     0 "
        "       0 14 1 0000000000000000 20 4 30 10 -1\n";
    const QByteArray tcp6 =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:D433 00000000000000000000000001000000:43F8 01 "
        "00000000:00000000 00:00000000 00000000  1001        0 15 1 0 20 4 30 10 -1\n"
        "   1: 0000000000000000FFFF00000100007F:D434 0000000000000000FFFF00000100007F:43F8 01 "
        "00000000:00000000 00:00000000 00000000  1002        0 16 1 0 20 4 30 10 -1\n"
        "   2: garbage\n";
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("peerPort");
    QTest::addColumn<qint64>("uid");
    QTest::newRow("IPv4, another user") << tcp << "127.0.0.1" << 0xD431 << qint64(65534);
    // User 0 is a real answer, root. That is why "not found" has to be -1 and must not be tested
    // for as zero.
    QTest::newRow("IPv4, root") << tcp << "127.0.0.1" << 0xD432 << qint64(0);
    QTest::newRow("IPv4, no such connection") << tcp << "127.0.0.1" << 0xD439 << qint64(-1);
    QTest::newRow("IPv6") << tcp6 << "::1" << 0xD433 << qint64(1001);
    QTest::newRow("IPv6 socket to 127.0.0.1") << tcp6 << "127.0.0.1" << 0xD434 << qint64(1002);
    // Port D433 is in the table, but with ::1 as its address. A matching port alone must not name
    // an owner.
    QTest::newRow("IPv4 address not in tcp6") << tcp6 << "127.0.0.1" << 0xD433 << qint64(-1);
}

// A connection within one machine has two entries with the ends swapped, so the order of the two
// arguments decides whose user is returned. Asked the other way round, port D431 finds the
// bridge's own entry with 1000, while D432 finds nothing, as the table has no bridge entry for it.
void TestBridgeParts::ownerInTheSocketTable() {
    QFETCH(QByteArray, table);
    QFETCH(QString, peer);
    QFETCH(int, peerPort);
    QFETCH(qint64, uid);
    // Both ends must be of one family, so the bridge's address follows the peer's: a colon in the
    // text means IPv6.
    const QHostAddress bridge(peer.contains(':') ? "::1" : "127.0.0.1");
    // The program's socket: its local end is the peer, its remote end the bridge's port 17400.
    QCOMPARE(PeerUser::uidInTable(table, {QHostAddress(peer), quint16(peerPort)}, {bridge, 17400}),
             uid);
    // The bridge's own end of the same connection is never taken for the program's.
    if (uid >= 0 && peer == "127.0.0.1" && !table.contains("FFFF"))
        QCOMPARE(
            PeerUser::uidInTable(table, {bridge, 17400}, {QHostAddress(peer), quint16(peerPort)}),
            peerPort == 0xD431 ? qint64(1000) : qint64(-1));
}

void TestBridgeParts::publishedClient() {
    QFile source(QStringLiteral(SOURCE_DIR "/bridge/web/idcardreader.js"));
    QFile published(QStringLiteral(CLIENT_FILE));
    QFile sri(QStringLiteral(CLIENT_FILE ".sri"));
    QFile page(QStringLiteral(SOURCE_DIR "/docs/web-pages.md"));
    // The files are opened without text mode, so line ends are not converted and the comparison
    // and the hash work on the exact bytes.
    for (QFile* file : {&source, &published, &sri, &page})
        QVERIFY2(file->open(QIODevice::ReadOnly), qPrintable(file->fileName()));
    const QByteArray code = source.readAll();
    QCOMPARE(published.readAll(), code);
    // This is the form browsers expect in a script's integrity attribute: the raw SHA-384 digest
    // in Base64 behind "sha384-". A change of one byte in the client gives another value.
    const QByteArray integrity =
        "sha384-" + QCryptographicHash::hash(code, QCryptographicHash::Sha384).toBase64();
    // Trimmed because the file may end with a line break; the value itself contains no white
    // space.
    QCOMPARE(sri.readAll().trimmed(), integrity);
    // What a site copies from the web pages guide: the file's name with its integrity value.
    const QByteArray name = QFileInfo(published.fileName()).fileName().toUtf8();
    // Any edit of the client needs three things to follow: the published copy, its .sri file and
    // the script tag in the guide. With an outdated integrity value browsers would refuse to run
    // the script on the sites that copied the tag.
    const QByteArray text = page.readAll();
    QVERIFY2(text.contains(name), name.constData());
    QVERIFY2(text.contains("integrity=\"" + integrity + '"'),
             qPrintable("docs/web-pages.md must quote " + integrity + " for " + name +
                        " (the client changed: update its script tag)"));
}

// Runs the tests on a plain core application, so no display is needed.
QTEST_GUILESS_MAIN(TestBridgeParts)
#include "tst_bridgeparts.moc"
