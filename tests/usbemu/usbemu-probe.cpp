// Opens the first device with the given ids, writes the given bytes to endpoint 0x01, reads one
// 64-byte packet from 0x82 and prints it as hex. Exit codes: 0 done, 2 no device, 3 I/O failed.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: usbemu-probe VID:PID HEXBYTES\n");
        return 1;
    }
    unsigned vid = 0, pid = 0;
    std::sscanf(argv[1], "%x:%x", &vid, &pid);
    std::string hex = argv[2];
    unsigned char out[64] = {};
    int length = 0;
    for (size_t i = 0; i + 1 < hex.size() && length < 64; i += 2)
        out[length++] = (unsigned char)std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16);

    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return 2;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, vid, pid);
    if (!handle) {
        libusb_exit(context);
        return 2;
    }
    int code = 3;
    int done = 0;
    unsigned char in[64] = {};
    if (libusb_claim_interface(handle, 0) == 0 &&
        libusb_bulk_transfer(handle, 0x01, out, length, &done, 2000) == 0 &&
        libusb_bulk_transfer(handle, 0x82, in, sizeof in, &done, 2000) == 0) {
        for (int i = 0; i < done; ++i)
            std::printf("%02x", in[i]);
        std::printf("\n");
        code = 0;
    }
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    return code;
}
