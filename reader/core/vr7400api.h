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

/* Result codes, one numbering for every reader kind and for the functions
 * below. 0 is success; many double as the security module's status bytes
 * (144 is 0x90, its success). Devices and outside reader libraries may return codes of
 * their own, passed through unchanged. VR7400_ResultText gives each its
 * message. */
enum VR7400_Result {
    VR7400_OK = 0,
    VR7400_ERR_OPEN_PORT = 1,      /* opening the port failed, or no reader open */
    VR7400_ERR_TIMEOUT = 2,        /* no answer in time */
    VR7400_ERR_TRANSFER = 3,       /* data transfer error (a reader unplugged, too) */
    VR7400_ERR_PHOTO_DECODE = 6,   /* the photo could not be decoded */
    VR7400_ERR_CONNECT = 7,        /* no connection to the SAM service */
    VR7400_ERR_PARAMETER = 8,      /* bad parameter, reader type or field index */
    VR7400_ERR_FILE = 9,           /* a file could not be opened */
    VR7400_ERR_CHECKSUM = 16,      /* checksum error in a frame */
    VR7400_ERR_LENGTH = 17,        /* wrong data length */
    VR7400_ERR_COMMAND = 33,       /* command error */
    VR7400_ERR_UNRECOGNISED = 36,  /* unrecognised error */
    VR7400_ERR_VERIFY = 51,        /* information verification failed */
    VR7400_ERR_BUFFER_SHORT = 63,  /* VR7400_GetCardInfo: the buffer is too short */
    VR7400_ERR_WRONG_CARD = 64,    /* wrong card (a SIM card already written, too) */
    VR7400_ERR_READ_CARD = 65,     /* reading the card failed */
    VR7400_ERR_RANDOM = 71,        /* getting the random number failed */
    VR7400_ERR_REMOTE_SAM = 105,   /* the service gave no SAM unit */
    VR7400_ERR_FLASH_READ = 117,   /* reading a record from the reader's flash failed */
    VR7400_FLASH_END = 118,        /* every record in the reader's flash has been read */
    VR7400_ERR_NO_CARD = 128,      /* no card found: none placed, or already read */
    VR7400_ERR_SELECT_CARD = 129,  /* selecting the card failed */
    VR7400_SAM_OK = 144,           /* the security module's success status (0x90) */
    VR7400_ERR_NO_ITEM = 145,      /* the card holds no such item */
    VR7400_ERR_CARD_IMAGE = 160,   /* the card image was not composed */
    VR7400_ERR_READ_RUNNING = 160, /* the shared reader: a read is already running */
    VR7400_ERR_ALREADY_OPEN = 161, /* a reader is open already */
    VR7400_ERR_DECRYPT = 162,      /* decryption failed */
    VR7400_ERR_UNSUPPORTED = 163,  /* this reader kind does not do this */
    VR7400_ERR_PREREAD = 177,      /* the shared reader's pre-read failed */
    VR7400_ERR_LOGIN = 178,        /* login to the SAM service failed */
    VR7400_ERR_BUSY = 179,         /* semaphore error: another call holds the reader */
    VR7400_ERR_STATE = 180         /* the shared reader is in the wrong state */
};

/* Reader types of VR7400_OpenDevice. */
enum VR7400_ReaderType {
    VR7400_TYPE_SDT = 1,    /* a reader through sdtapi */
    VR7400_TYPE_ROUTON = 2, /* a Routon reader through jlsdtapi */
    VR7400_TYPE_FILE = 16,  /* card data from files */
    VR7400_TYPE_USB = 32,   /* the maker's USB reader */
    VR7400_TYPE_SHARED = 64 /* the shared reader with a remote SAM unit */
};

/* Field indices of VR7400_GetCardInfo. Text comes in the local 8-bit
 * encoding; the last two are the bytes as read from the card. */
enum VR7400_Field {
    VR7400_FIELD_NAME = 0,   /* trimmed */
    VR7400_FIELD_SEX = 1,    /* the word for the sex code */
    VR7400_FIELD_NATION = 2, /* the nation's name */
    VR7400_FIELD_BORN = 3,   /* date of birth, YYYYMMDD */
    VR7400_FIELD_ADDRESS = 4,
    VR7400_FIELD_CARD_NO = 5,       /* the 18-character card number */
    VR7400_FIELD_ISSUED_AT = 6,     /* issuing authority */
    VR7400_FIELD_EFFECTED_DATE = 7, /* first day of validity, YYYYMMDD */
    VR7400_FIELD_EXPIRED_DATE = 8,  /* last day of validity, YYYYMMDD or "long term" */
    VR7400_FIELD_SAM_ID = 9,        /* the security module's full identifier */
    VR7400_FIELD_PHOTO_PATH = 10,   /* the photo file's absolute path */
    VR7400_FIELD_PHOTO_BASE64 = 11, /* the photo as Base64 JPEG */
    VR7400_FIELD_SEX_CODE = 12,     /* the card's code, e.g. 1 */
    VR7400_FIELD_NATION_CODE = 13,  /* the card's two-digit code, e.g. 01 */
    VR7400_FIELD_PHOTO_DATA = 21,   /* raw photo data, may contain zeros */
    VR7400_FIELD_FINGERPRINT = 22,  /* fingerprint data, may contain zeros */
    /* The other kinds of card; empty where the card has no such field (all of
     * them on a resident identity card). */
    VR7400_FIELD_CARD_KIND = 23,     /* "" resident card; "I" foreign permanent resident ID
                                      * card (2017), "J" residence permit for Hong Kong, Macao
                                      * and Taiwan residents, "Y" foreign permanent resident ID
                                      * card (2023) */
    VR7400_FIELD_ENGLISH_NAME = 24,  /* "I", "Y" */
    VR7400_FIELD_NATIONALITY = 25,   /* "I": 3-letter code, ISO 3166-1 alpha-3 */
    VR7400_FIELD_PASS_NUMBER = 26,   /* "J": the travel permit's number */
    VR7400_FIELD_ISSUE_COUNT = 27,   /* "J": two digits */
    VR7400_FIELD_CARD_VERSION = 28,  /* "I" */
    VR7400_FIELD_AUTHORITY_CODE = 29 /* "I": the receiving authority's code */
};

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
/* The Chinese message of a result code, in the local 8-bit encoding like the
 * fields (an encoding without Chinese shows question marks); a code with no
 * message of its own gets the Chinese for "undefined error:" and the code.
 * Never null.
 * The text of the codes 0 to 180 stays valid until the process ends, that of
 * any other code until the next call from the same thread. May be called at
 * any time, from any thread, with or without a reader open. */
VR7400_API const char* VR7400_ResultText(int code);

#ifdef __cplusplus
}
#endif

#endif
