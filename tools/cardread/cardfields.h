#pragma once

#include "report.h"

#include <QByteArray>
#include <QString>

class VR7400Reader;

// The record's fields as the C interface delivers them (VR7400_GetCardInfo).
struct CardField {
    int index;
    const char* key;
    const char* label;
    bool binary; // raw bytes (may hold zeros) rather than text
    // Only some kinds of card have it: left out of the report when empty, so
    // a resident card's report stays as it always was.
    bool whenPresent = false;
};

extern const CardField CardFields[];
extern const int CardFieldCount;

// Fetches one field of the current reader. The C interface reports no byte
// count, so the size is found from its "buffer too short" answer (63).
// Returns the C interface's result.
int fetchCardField(int index, QByteArray* bytes);

// The same bytes read from a reader object's getters.
QByteArray readerField(VR7400Reader& reader, int index);

// Adds a fetched field to the report; the photo file's name only when
// `photoWritten`, so that no earlier read's file passes for this card's photo.
void addCardField(const CardField& field, const QByteArray& bytes, bool photoWritten,
                  Report& report);

// A note on standard error when the record has the raw photo but no decoded
// one: the photo decoder was not found.
void warnWithoutDecoder(const Report& report);

// The line after the record: where this read's photo went, if anywhere.
QString photoFileNote(const QString& path, bool written);
