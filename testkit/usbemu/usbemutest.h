#pragma once

#include "preload.h"

#include <QtTest>

// main() of a QtTest that emulates USB devices: runs it under umockdev's preload library
// (re-executing itself when needed). Failing to get the preload fails the test: never skipped.
#define USBEMU_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char** argv) {                                                              \
        if (!UsbEmu::ensurePreloaded(argc, argv))                                                  \
            return 1;                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
