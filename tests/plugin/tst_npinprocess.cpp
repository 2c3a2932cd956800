// The plug-in loaded into a process that already runs Qt, as a Qt-based
// browser would: the card resources come and go with the library, and the
// plug-in leaves the process's message handling alone.
#include "browser.h"

#include <QFile>
#include <QImage>
#include <QtTest>

namespace {
QStringList messages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    messages << text;
}

QString pluginPath() {
    return QCoreApplication::applicationDirPath() + "/npCardBridge.so";
}
} // namespace

class TestNpInProcess : public QObject {
    Q_OBJECT
private slots:
    void resourcesLiveWithTheLibrary();
    void existingApplicationKeepsItsLog();
};

void TestNpInProcess::resourcesLiveWithTheLibrary() {
    const QString card = QStringLiteral(":/res/cardBoth.png");
    QVERIFY(!QFile::exists(card)); // this test carries no copy of its own
    NpHost::Browser browser(*NpHost::findProfile("firefox"));
    QVERIFY2(browser.load(pluginPath().toStdString()), browser.error.c_str());
    const QImage image(card);
    QCOMPARE(image.size(), QSize(338, 437));
    QVERIFY(QFile::exists(":/res/wm.png"));
    browser.unload();
    QVERIFY(!QFile::exists(card));
    QVERIFY(browser.violations().empty());
}

void TestNpInProcess::existingApplicationKeepsItsLog() {
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        NpHost::Browser browser(*NpHost::findProfile("firefox"));
        QVERIFY2(browser.load(pluginPath().toStdString()), browser.error.c_str());
        QVERIFY2(browser.initialize(), browser.error.c_str());
        QVERIFY2(browser.embed("application/idcard-reader", NpHost::Page()), browser.error.c_str());
        QCOMPARE(browser.run("about()"), std::string("about() = undefined"));
        QCOMPARE(QCoreApplication::instance()->metaObject()->className(), "QCoreApplication");
        browser.close();
        browser.shutdown();
        browser.unload();
        QVERIFY(browser.violations().empty());
    }
    // Still ours: the plug-in neither replaced nor wrapped the handler.
    QVERIFY(qInstallMessageHandler(previous) == &recordMessage);
    QVERIFY2(messages.contains("IDCardReader construct "), qPrintable(messages.join('|')));
    QVERIFY(messages.contains("Varnel inc "));
    QVERIFY(messages.contains("deleted idcardreader"));
}

QTEST_GUILESS_MAIN(TestNpInProcess)
#include "tst_npinprocess.moc"
