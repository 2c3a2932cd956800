// Entry points of the operator's card-reading library NVCA_IDCard.dll, bound by
// ordinal through an import library made from NVCA_IDCard.def. Text the library
// writes is in the ANSI code page and ends with a zero byte.
#ifndef NVCA_IDCARD_H
#define NVCA_IDCARD_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef NVCA_IDCARD_BUILD
#define NVCA_API __declspec(dllexport)
#else
#define NVCA_API __declspec(dllimport)
#endif

// Sizes of the buffers the caller hands over.
enum {
    NVCA_MESSAGE_SIZE = 1024,
    NVCA_FIELD_SIZE = 1024,
    NVCA_PHOTO_SIZE = 10240,
    NVCA_IDENTIFIER_SIZE = 64
};

// Status of a successful card read (ordinal 4).
enum { NVCA_CARD_READ = 131001 };

NVCA_API int NVCA_OpenDevice(int port, char* message);                // @1
NVCA_API int NVCA_CloseDevice(char* message);                         // @2
NVCA_API int NVCA_GetDeviceStatus(char* message);                     // @3
NVCA_API int NVCA_ReadCard(char* message);                            // @4
NVCA_API int NVCA_GetCardField(int field, char* text, char* message); // @5
NVCA_API int NVCA_GetIdentifier(char* identifier);                    // @6

#ifdef __cplusplus
}
#endif

#endif
