#pragma once

#include "vr7400reader.h"

class QFile;

// A reader without a device: takes a card another program left on disk as a
// text-block file and a photo image, and deletes both when closed. Only
// regular files are read (the text block from the text file's first 256
// bytes, of at most 64 KiB read; the photo up to 4 MiB and 2048 x 2048
// pixels, its format known by content or suffix), and only regular files or
// links deleted.
class VR7400READER_EXPORT FileReader : public VR7400Reader {
    Q_OBJECT
public:
    explicit FileReader(QObject* parent = nullptr);
    ~FileReader() override;

    // Offset the producer adds to every byte of a scrambled text file:
    // key FileReader/scrambleOffset of VR7400Reader.ini beside the
    // application, 0x33 when absent.
    static int scrambleOffset();

public slots:
    int openDevice(const QString& param) override;
    int closeDevice() override;
    int getDeviceStatus() override;
    int readCard() override;

private:
    QString wzFileName;
    QString zpFileName;
    QFile* textFile;
    int encrypt;
    // The text file textFile holds open (a later open may change wzFileName).
    QString openedWzFileName;
};
