#pragma once

#include "vr7400api.h"

// Entry points of the outside reader API libraries (sdtapi and Routon's
// jlsdtapi share them), as the readers call them. Plain C types only, so that
// a stand-in library can check its exports against the same declarations.
//
// Every call takes the port first; `mode` is always 0. Lengths are 32-bit
// unsigned byte counts written back by the library.
#if defined(_WIN32)
#define SDTAPI_CALL __stdcall
#else
#define SDTAPI_CALL
#endif

namespace SdtApi {

using OpenPortFn = int(SDTAPI_CALL*)(int port);
using ClosePortFn = int(SDTAPI_CALL*)(int port);
using GetSAMStatusFn = int(SDTAPI_CALL*)(int port, int mode);
// 16 bytes of raw identifier.
using GetSAMIDFn = int(SDTAPI_CALL*)(int port, unsigned char* samId, int mode);
// The identifier as text ending in a zero byte.
using GetSAMIDToStrFn = int(SDTAPI_CALL*)(int port, char* samIdText, int mode);
// 4 bytes of management information.
using StartFindIDCardFn = int(SDTAPI_CALL*)(int port, unsigned char* manageInfo, int mode);
// 8 bytes of management information.
using SelectIDCardFn = int(SDTAPI_CALL*)(int port, unsigned char* manageInfo, int mode);
using ReadBaseMsgFn = int(SDTAPI_CALL*)(int port, unsigned char* text, unsigned int* textLength,
                                        unsigned char* photo, unsigned int* photoLength, int mode);
using ReadBaseFPMsgFn = int(SDTAPI_CALL*)(int port, unsigned char* text, unsigned int* textLength,
                                          unsigned char* photo, unsigned int* photoLength,
                                          unsigned char* fingerprint,
                                          unsigned int* fingerprintLength, int mode);
using ReadNewAppMsgFn = int(SDTAPI_CALL*)(int port, unsigned char* appMsg, unsigned int* length,
                                          int mode);
using ReadBaseMsgToFileFn = int(SDTAPI_CALL*)(int port, char* textFile, unsigned int* textLength,
                                              char* photoFile, unsigned int* photoLength, int mode);
using ReadBaseFPMsgToFileFn = int(SDTAPI_CALL*)(int port, char* textFile, unsigned int* textLength,
                                                char* photoFile, unsigned int* photoLength,
                                                char* fingerprintFile,
                                                unsigned int* fingerprintLength, int mode);

// Results the readers rely on.
constexpr int Success = VR7400_SAM_OK;
constexpr int CardFound = 159;
constexpr int NoFingerprintRead = 33;
constexpr int FingerprintAuthFailed = 55;

// Sizes of the buffers handed to the library.
constexpr int FindInfoBytes = 4;
constexpr int SelectInfoBytes = 8;
constexpr int SamIdBytes = 16;
constexpr int SamIdTextBytes = 40;
constexpr int TextBytes = 256;
constexpr int PhotoBytes = 1024;
constexpr int FingerprintBytes = 1024;

} // namespace SdtApi
