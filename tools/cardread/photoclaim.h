#pragma once

#include <QString>

// Whether a read wrote the photo file. The name lies in a folder others may
// share (/tmp): what an earlier read of ours left there is removed before the
// read, but someone else's file, link or FIFO cannot be removed there, and the
// reader then fails to write the photo. Only a plain file of this user with
// one name, new since the read began, is this read's photo.
class PhotoClaim {
public:
    // Before the read: removes an earlier read's photo at `path`, notes what stays.
    explicit PhotoClaim(const QString& path);
    // After the read.
    bool written() const;
    QString path() const { return path_; }

private:
    QString path_;
    bool occupied_ = false; // something stayed at the name before the read
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};
