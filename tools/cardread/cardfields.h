#pragma once

#include "report.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class VR7400Reader;

// The record's fields as the C interface delivers them (VR7400_GetCardInfo).
struct CardField {
    int index;
    const char* key;
    const char* label;
    bool binary; // raw bytes (may hold zeros) rather than text
};

extern const CardField CardFields[];
extern const int CardFieldCount;

// Fetches one field of the current reader. The C interface reports no byte
// count, so the size is found from its "buffer too short" answer (63).
// Returns the C interface's result.
int fetchCardField(int index, QByteArray* bytes);

// The same bytes read from a reader object's getters.
QByteArray readerField(VR7400Reader& reader, int index);

// Adds a fetched field to the report.
void addCardField(const CardField& field, const QByteArray& bytes, Report& report);

// Tells whether a read wrote the photo file: the file reader writes none, and
// a file an earlier read left there must not pass for this card's photo.
class PhotoFileWatch {
public:
    explicit PhotoFileWatch(const QString& path);
    QString note() const;

private:
    QString path_;
    QDateTime modified_; // invalid when the file did not exist
    qint64 size_;
};
