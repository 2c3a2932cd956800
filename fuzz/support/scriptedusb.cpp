/*
 * Stands in for a USB reader by defining libusb's functions in the program itself. A call on the
 * null context or on the made-up handle is answered from the one global device record; others go
 * to the next definition through dlsym. A caller sets presence and script, lets the code under
 * test open, transfer and close, then reads the counters. No lock guards the record, so calls that
 * touch it must not overlap.
 */
#include "scriptedusb.h"

#include <libusb.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int PacketSize = 64;

// The counters run on for the life of the process; nothing resets them.
struct Device {
    bool present = true;
    QByteArray script;
    int offset = 0;
    int outTransfers = 0;
    int handles = 0;
    int contexts = 0;
} device;

// The one handle this stand-in gives out; never dereferenced by libusb.
char handleToken;
// Comparing with this address is how each function tells its own handle from a real one.
libusb_device_handle* scriptedHandle() {
    return reinterpret_cast<libusb_device_handle*>(&handleToken);
}

template <class Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace ScriptedUsb {

void setPresent(bool present) {
    device.present = present;
}

// Rewinds to the start of the new script but leaves the OUT count alone, so a caller who wants the
// count for one script has to take a difference.
void setScript(const QByteArray& inStream) {
    device.script = inStream;
    device.offset = 0;
}

int outTransfers() {
    return device.outTransfers;
}

int openHandles() {
    return device.handles;
}

int openContexts() {
    return device.contexts;
}

} // namespace ScriptedUsb

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context) {
    // A null pointer asks for the default context. It is only counted, and the real library is not
    // initialised for it.
    if (context)
        return real<int(LIBUSB_CALL*)(libusb_context**)>("libusb_init")(context);
    ++device.contexts;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context* context) {
    if (context) {
        real<void(LIBUSB_CALL*)(libusb_context*)>("libusb_exit")(context);
        return;
    }
    --device.contexts;
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* context,
                                                                  uint16_t vendorId,
                                                                  uint16_t productId) {
    if (context)
        return real<libusb_device_handle*(LIBUSB_CALL*)(libusb_context*, uint16_t, uint16_t)>(
            "libusb_open_device_with_vid_pid")(context, vendorId, productId);
    // Null is also what libusb returns when no matching device is found, so absence and foreign
    // ids look alike to the caller.
    if (!device.present || vendorId != 0x0483 || productId != 0x5750)
        return nullptr;
    ++device.handles;
    return scriptedHandle();
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle != scriptedHandle()) {
        real<void(LIBUSB_CALL*)(libusb_device_handle*)>("libusb_close")(handle);
        return;
    }
    --device.handles;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    if (handle != scriptedHandle())
        return real<int(LIBUSB_CALL*)(libusb_device_handle*, int)>(
            "libusb_set_auto_detach_kernel_driver")(handle, enable);
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int number) {
    if (handle != scriptedHandle())
        return real<int(LIBUSB_CALL*)(libusb_device_handle*, int)>("libusb_claim_interface")(
            handle, number);
    // The scripted device has a single interface, number 0.
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int number) {
    if (handle != scriptedHandle())
        return real<int(LIBUSB_CALL*)(libusb_device_handle*, int)>("libusb_release_interface")(
            handle, number);
    return number == 0 ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                     unsigned char* data, int length, int* transferred,
                                     unsigned int timeout) {
    if (handle != scriptedHandle())
        return real<int(LIBUSB_CALL*)(libusb_device_handle*, unsigned char, unsigned char*, int,
                                      int*, unsigned int)>("libusb_bulk_transfer")(
            handle, endpoint, data, length, transferred, timeout);
    *transferred = 0;
    // The top bit of the endpoint address gives the direction: 0x81 is IN, 0x01 is OUT. OUT data
    // is dropped and reported as sent in full.
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
        ++device.outTransfers;
        *transferred = length;
        return 0;
    }
    const int left = device.script.size() - device.offset;
    // The transferred count is already 0 here, and the timeout argument plays no part.
    if (left <= 0)
        return LIBUSB_ERROR_TIMEOUT;
    // A 100-byte script read with length 64 gives 64 bytes, then 36, then a timeout. A smaller
    // length leaves the remainder for the next call.
    const int n = std::min({left, length, PacketSize});
    std::memcpy(data, device.script.constData() + device.offset, size_t(n));
    device.offset += n;
    *transferred = n;
    return 0;
}

} // extern "C"
