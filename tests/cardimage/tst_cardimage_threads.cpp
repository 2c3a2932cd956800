// The card template is decoded once per process and shared by readers on
// several threads at once.
#include "cardres.h"
#include "composer.h"

#include <QtTest>

#include <thread>
#include <vector>

// Q_CLEANUP_RESOURCE must be used outside any namespace.
static void dropCardResources() {
    Q_CLEANUP_RESOURCE(cardres);
}

class CardImageThreadsTest : public QObject {
    Q_OBJECT

    static int compose(QImage* result) {
        Composer composer;
        composer.setDrawCardImgQuality(90);
        QImage photo = CardKit::portrait(CardKit::sampleCard());
        const int code = composer.drawCardImg(photo);
        *result = fromBase64Jpeg(composer.getCardImg());
        return code;
    }

private slots:
    void initTestCase() { CardRes::init(); }

    // The first compositions of the process, all at once. (The nation table is
    // filled on a first call, which callers make on one thread first.)
    void severalThreadsFirstUse() {
        QCOMPARE(Composer().getNationDesc(), QString("汉"));
        constexpr int Threads = 6;
        std::vector<int> codes(Threads, -1);
        std::vector<QImage> images(Threads);
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i)
            threads.emplace_back([&, i] { codes[i] = compose(&images[i]); });
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < Threads; ++i) {
            QCOMPARE(codes[i], 0);
            QCOMPARE(images[i].size(), QSize(338, 437));
        }
    }

    // Once decoded, the template no longer depends on the resource.
    void decodedOnce() {
        dropCardResources();
        QVERIFY(QImage(":/res/cardBoth.png").isNull());
        QImage image;
        QTest::ignoreMessage(QtInfoMsg, "load wm image error ");
        QCOMPARE(compose(&image), 0);
        QCOMPARE(image.size(), QSize(338, 437));
    }
};

QTEST_MAIN(CardImageThreadsTest)
#include "tst_cardimage_threads.moc"
