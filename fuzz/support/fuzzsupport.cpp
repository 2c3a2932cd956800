/*
 * Gives fuzz targets a Qt process to run in and hands out the fuzz bytes in order. init() does its
 * work once and comes before use of the scratch folder; fail() aborts, which a fuzzer records as a
 * crash. The reads of Input share one offset that moves forward and stops at the size.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

namespace {
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

QTemporaryDir& scratch() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-XXXXXX"));
    return dir;
}
} // namespace

void init(int* argc, char*** argv) {
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    qInstallMessageHandler(dropMessage);
    QDir().mkpath(QDir::tempPath());
    app = new QCoreApplication(*argc, *argv);
    if (!scratch().isValid()) {
        std::fprintf(stderr, "fuzz: cannot create a scratch folder in %s\n",
                     qPrintable(QDir::tempPath()));
        std::exit(1);
    }
    // Set last: QDir::tempPath() reads TMPDIR, and the scratch folder itself had to be made in the
    // outer one.
    qputenv("TMPDIR", QFile::encodeName(scratch().path()));
}

QString scratchDir() {
    return scratch().path();
}

void consume(const QByteArray& bytes) {
    static volatile int sink = 0;
    sink = sink + bytes.size();
}

void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz: invariant broken at %s:%d: %s\n", file, line, condition);
    std::abort();
}

uint8_t Input::byte() {
    return offset_ < size_ ? data_[offset_++] : 0;
}

quint16 Input::uint16() {
    // High byte first: 0x12 0x34 gives 0x1234, a lone last 0x12 gives 0x1200.
    const quint16 high = byte();
    return quint16(high << 8 | byte());
}

QByteArray Input::take(size_t count) {
    const size_t n = std::min(count, remaining());
    QByteArray bytes(reinterpret_cast<const char*>(data_ + offset_), int(n));
    offset_ += n;
    return bytes;
}

QByteArray Input::rest() {
    return take(remaining());
}

} // namespace FuzzSupport
