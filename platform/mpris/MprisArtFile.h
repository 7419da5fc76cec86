// The picture of the current track as a file the desktop's media controls can load by URL: one
// private file at a time in the private temporary directory, under a new name for every picture
// (the controls cache what they loaded by its URL), removed when replaced and when this goes.
#pragma once

#include <QImage>
#include <QString>

namespace platform {

class MprisArtFile {
public:
    MprisArtFile() = default;
    ~MprisArtFile() { clear(); }
    MprisArtFile(const MprisArtFile&) = delete;
    MprisArtFile& operator=(const MprisArtFile&) = delete;

    // Replaces the file with `image` as PNG; its file:// URL, or an empty string (and no file)
    // when the image is null or cannot be written.
    QString show(const QImage& image);
    // Removes the file, if any.
    void clear();

    // Removes the pictures of processes no longer running (a killed one's; an orderly end takes
    // its own): how many. Another running instance's picture stays.
    static int removeAbandoned();

    QString path() const { return path_; }
    QString url() const;

private:
    QString path_;
    int serial_ = 0;
};

} // namespace platform
