/*
 * Holds the fixed data of one simulated card and hands it out by field number. Text fields come
 * from a table, the portrait from a Base64 constant, and the fingerprint is computed anew on each
 * call with the same result. Returned strings are static UTF-8 constants, so callers neither free
 * nor change them.
 */
#include "sample_card.h"

#include <string.h>

// 102 x 126 grey silhouette, drawn with ImageMagick:
//   convert -size 102x126 xc:'#e8eef4' -fill '#5a6b7c' -draw "circle 51,48 51,22"
//     -draw "ellipse 51,126 40,34 180,360" -strip -quality 50 portrait.jpg
static const char photoBase64[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERX"
    "RTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
    "Y2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAARCAB+AGYDASIAAhEBAxEB/8QAGwABAQEAAwEBAAAAAAAAAAAA"
    "AAYFAQIEBwP/xAA1EAACAgECAwYCBwkAAAAAAAAAAQIDBAURBiExEkFRcZHBYdETFCJCgbHhIzIzUlNicnPw/8QA"
    "FgEBAQEAAAAAAAAAAAAAAAAAAAEC/8QAFhEBAQEAAAAAAAAAAAAAAAAAAAER/9oADAMBAAIRAxEAPwC3ABpAAAAA"
    "AAAAAAAAAAAAAAADhtJNtpJdWwOT8b8vHx/411db8JS2ZParr07JSpwpOFa5OxdZeXgYjbk2222+bb7y4zqyWtac"
    "5dn6yt/8Xt67HrpyKb03TbCxLr2ZJ7ECdoTnXNTrk4yXRxezRcNfQQT+ka67JRozWu0+UbOn4P5lAZUAAUAAAAAD"
    "B4lznXXHErezmu1Nrw7l/wB4G8RWs2/S6rkPfpLs+nIsSvCADTAAABW8P5zy8N12PeynZNvvXcySNbhq3san2N+V"
    "kGvf2JVitABlsAAAAACI1ev6LVcmPjNy9efuW5O8T4b3hmQXLbsT+Hg/b0LGangAaZAAANThyvt6rGX9OEpe3uZZ"
    "U8NYbpxZZE1tK791f2r5/IlWNoAGWwAAAAAOllcba5V2RUoyWzT7zuAJDVdGtwpSsqTso67rrHz+Zln0I8WRpGDk"
    "Scp0RUn3w+z+RdZxFAq1w5hKW/aua8O0tvyPbjaZh4r7VNEVJfefNr16F0xhaRoc7pRuy4uFS5qD6y+SKdJJbJbJ"
    "HIM6sgAAoAAAAAAAADy5OoYmJyuvjGX8q5v0RnWcS4sd1XVbPz2SGJrbBPLihb88R7f7P0PRVxJiTaVkLa/jsmkX"
    "DWyDz42bjZa3oujP4J8/TqeggAAKAAAAdZSUIuUmlFLdt9wHS++vGplbdNRhHq2S+o69fktwx26avg/tPzfcfhq2"
    "ozz8h7NqmD2hH3fxPAakZtAAVkAAHMZOMlKLaa5pruNvTeILKmq8zeyvp2/vLz8TDAV9BrnGyCnCSlGS3TXediS0"
    "LU3iXKi2X7Cb7/uPx8itMWNS6AAKGPxJlOnBVUXtK57fguvsbBMcVTbzKYd0a9/Vv5FiVhgA0wAAAAAAAAFpomU8"
    "rTa5Se84fYl5r9NiLKThSbdWTX3RlF+u/wAiVY3wAZbf/9k=";

typedef struct {
    int field;
    const char* text;
} FieldText;

// Searched by number, so gaps and order do not matter. Field 11 is absent because sample_field
// answers it before the search. Field 10 is a bare file name, which NVCA_GetCardField appends to
// the temporary directory.
static const FieldText fields[] = {
    {0, "钱演示"},
    {1, "男"},
    {2, "汉"},
    {3, "19900101"},
    {4, "演示省示例市样板区测试大道一百二十三号虚构花园小区八号楼二单元三零一室"},
    {5, "990101199001010017"},
    {6, "示例市公安局样板分局"},
    {7, "20200101"},
    {8, "20400101"},
    {10, "nvca_zp.jpg"},
    {100, "钱演示"},
    {102, "CHN"},
    {112, "居民身份证"},
    {113, "01"},
    {115, "05.01-20201201-0000000099-0000000001"},
    {116, ""},
    {117, "00"},
};

const char* sample_field(const char* cardId, int field) {
    // The card choice affects this field alone; a NULL cardId falls through to the table's date.
    if (field == 8 && cardId && strcmp(cardId, "longterm") == 0)
        return "长期";
    if (field == 11)
        return photoBase64;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (fields[i].field == field)
            return fields[i].text;
    }
    // NVCA_GetCardField turns this NULL into its unknown-field code.
    return NULL;
}

const char* sample_photo_base64(void) {
    return photoBase64;
}

void sample_fingerprint(unsigned char out[SAMPLE_FINGERPRINT_SIZE]) {
    // Two 512-byte templates: a short header, then bytes from a fixed
    // generator. Values below 16 and zero bytes occur on purpose.
    unsigned state = 0x2545F491u;
    // The unsigned state wraps modulo 2^32. Bits 16 to 23 are taken because the lowest bits of
    // such a generator repeat after very short cycles.
    for (int i = 0; i < SAMPLE_FINGERPRINT_SIZE; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = (unsigned char)(state >> 16);
    }
    // Runs after the fill, since it overwrites generated bytes: offsets 0 to 3 and 512 to 515. The
    // fixed 512 step relies on SAMPLE_FINGERPRINT_SIZE being 1024.
    for (int t = 0; t < 2; ++t) {
        unsigned char* tpl = out + 512 * t;
        tpl[0] = 0x43;
        tpl[1] = 0x01;
        tpl[2] = 0x00;
        tpl[3] = 0x0B;
    }
}
