// The open parameter of every reader type, through VR7400_OpenDevice as a
// program passes it: a type, then a text that is meant to be JSON (read by the
// file, outside-API and shared readers; the maker's reader ignores it). A
// reader that opens is asked for its status and closed again.
//
// Input: the reader type (one byte), then the parameter text (it ends at the
// first zero byte, as a C string does).
//
// The file reader opens the files the parameter names and deletes them when
// it closes: the program works in a fenced scratch folder (fuzz/support/
// sandbox.h), which holds a text file and a photo under the names the seeds
// use, made again whenever a close has deleted them. A file beside the
// folder, "../canary", must outlive every input (a seed names it). The maker's reader is
// scripted and absent, the outside-API readers are the desk-reader stand-ins.
#include "fuzzsupport.h"
#include "sandbox.h"
#include "scriptedusb.h"
#include "vr7400api.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

const char* const Files[][2] = {
    {"wz.txt", "text block"},
    {"zp.bmp", "BM"},
};

QString canary() {
    return QDir(FuzzSupport::scratchDir()).absoluteFilePath("../canary");
}

void provideFiles() {
    for (const auto& file : Files) {
        QFile out(QDir(FuzzSupport::scratchDir()).filePath(QString::fromLatin1(file[0])));
        if (!out.exists() && out.open(QIODevice::WriteOnly))
            out.write(file[1]);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    ScriptedUsb::setPresent(false);
    // Relative names land in the scratch folder.
    if (chdir(QFile::encodeName(FuzzSupport::scratchDir()).constData()) != 0)
        return 1;
    QFile file(canary());
    return file.open(QIODevice::WriteOnly) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input input(data, size);
    const int type = input.byte();
    const QByteArray param = input.rest(); // QByteArray ends it with a zero
    provideFiles();
    FuzzSandbox::Scope fence(FuzzSupport::scratchDir());
    const int opened = VR7400_OpenDevice(type, param.constData());
    if (opened == 0 || opened == 161) {
        VR7400_GetDeviceStatus();
        FUZZ_ASSERT(VR7400_CloseDevice() == 0);
    }
    // Whatever happened, the next open finds no reader left over.
    FUZZ_ASSERT(VR7400_ReadCard() == 1);
    FUZZ_ASSERT(ScriptedUsb::openHandles() == 0);
    FUZZ_ASSERT(QFile::exists(canary()));
    return 0;
}
