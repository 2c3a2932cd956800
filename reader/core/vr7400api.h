/* Plain C interface of the reader library: one current reader per process.
 *
 * Threads: the five functions may be called from any thread. They share the
 * current reader, so they run one at a time: a call made while another is
 * running waits for it to end (a read may take seconds), then runs. A call
 * made from inside another on the same thread, for example from a slot that
 * a reader's waiting runs, returns 179 at once instead of waiting for itself.
 *
 * A reader that was unplugged answers 1, 2 or 3; close it and open it again
 * once the reader is back (it may come back at another USB address). */
#ifndef VR7400API_H
#define VR7400API_H

#if defined(_WIN32)
#if defined(VR7400READER_LIBRARY)
#define VR7400_API __declspec(dllexport)
#else
#define VR7400_API __declspec(dllimport)
#endif
#else
#define VR7400_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Reader types: 32 the maker's USB reader, 64 the shared reader, 1 the sdtapi
 * reader, 2 the Routon reader, 16 the file reader. The parameter is UTF-8 and
 * may be null; types 1 and 2 take a JSON object with "port" (1-16 serial,
 * 1001-1016 USB, 0 the recorded port, 1001 at first; -1 search) and
 * "continueRead" (default 1: go on to select and read when no new card is
 * found), type 1 also "saveFile" (1: the card data comes through files in the
 * temporary folder); type 64 a JSON object with "cmsUrl" (the SAM service's
 * ws:// or wss:// address), "userName", "userPwd" and "timeout" (ms of service
 * silence tolerated, default 60000). Returns 0, 161 (already open), 8 (unknown
 * type) or the reader's own open result. */
VR7400_API int VR7400_OpenDevice(int type, const char* param);
VR7400_API int VR7400_CloseDevice(void);
VR7400_API int VR7400_GetDeviceStatus(void);
VR7400_API int VR7400_ReadCard(void);
/* Copies field `index` without a terminating zero; 63 when `length` > 0 is too
 * small, 8 for an index with no field, 1 with no reader open. */
VR7400_API int VR7400_GetCardInfo(int index, char* buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
