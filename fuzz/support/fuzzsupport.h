#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every fuzz target needs around the library: a Qt application object, a
// quiet log, and a scratch folder of its own for whatever the library writes.
namespace FuzzSupport {

// Call from LLVMFuzzerInitialize: creates the application object (the library
// finds the photo decoder and its settings in the program's folder), drops
// the library's log, and points TMPDIR at the scratch folder.
void init(int* argc, char*** argv);

// An empty folder created for this process and removed when it ends.
QString scratchDir();

// Reads the fuzz input front to back; past its end every read gives zeros or
// empty arrays, so targets never need to check sizes.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte();
    quint16 uint16();
    QByteArray take(size_t count);
    QByteArray rest();
    size_t remaining() const { return size_ - offset_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace FuzzSupport

namespace FuzzSupport {
// Uses a result, so that computing it is not optimised away.
void consume(const QByteArray& bytes);
} // namespace FuzzSupport

// A broken invariant of the code under test: reported as a crash.
#define FUZZ_ASSERT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzSupport::fail(#condition, __FILE__, __LINE__);                                     \
    } while (0)

namespace FuzzSupport {
[[noreturn]] void fail(const char* condition, const char* file, int line);
}
