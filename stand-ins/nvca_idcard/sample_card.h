// The simulated card in this stand-in: an obviously fictional holder, in the
// shape of the team's sample cards (18-digit number, 8-digit dates, a long
// address), a small portrait JPEG and fingerprint bytes.
#ifndef SAMPLE_CARD_H
#define SAMPLE_CARD_H

#include <stddef.h>

enum { SAMPLE_FINGERPRINT_SIZE = 1024 };

// Field text (UTF-8) of the card for a field number of ordinal 5, or NULL for a
// number the library does not know. `cardId` is the scenario's "card":
// "longterm" gives the open-ended expiry "长期", anything else the default card.
const char* sample_field(const char* cardId, int field);

// The portrait as Base64 JPEG text (well over 1024 characters).
const char* sample_photo_base64(void);

// Fills `out` with the card's 1024 fingerprint bytes.
void sample_fingerprint(unsigned char out[SAMPLE_FINGERPRINT_SIZE]);

#endif
