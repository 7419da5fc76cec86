// MP3 test files made from known signals with libmp3lame, and the signal analysis the tests judge
// sound by; what libmpg123 makes of a file is the shared reference (Mp3Reference.h).
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace mp3fixtures {

struct Tone {
    int sampleRate = 44100;  // 44,100 Hz gives MPEG-1, 22,050 Hz MPEG-2
    int channels = 2;
    double frequency = 440.0;
    double seconds = 2.0;
    int bitrateKbps = 128;   // constant bitrate unless vbr
    bool vbr = false;        // variable bitrate with a Xing frame first
    int id3Bytes = 0;        // an ID3v2 tag of about this size in front (0: none)
    double amplitude = 0.5;
    bool freeFormat = false; // constant bitrate not named in the headers: bitrate index 0
    bool infoFrame = false;  // a constant bitrate stream with the encoder's Info frame first (vbr has one anyway)
};

// The whole MP3 file for a sine tone.
QByteArray encodeTone(const Tone& tone);
bool writeFile(const QString& path, const QByteArray& bytes);
// Appends to a file, as a download would.
bool appendFile(const QString& path, const QByteArray& bytes);

// A song body that holds no sound, each more than the download's 56 KiB that start playing, with
// the start of the reason the player gives for it.
struct UndecodableBody {
    const char* what;
    QByteArray bytes;
    const char* reason;
};
std::vector<UndecodableBody> undecodableBodies();

// Signal analysis of a mono 16-bit signal.
double zeroCrossingFrequency(const short* samples, size_t count, int sampleRate);
// Power at `frequency` relative to the signal's whole power (1.0: a pure tone at that frequency).
double goertzelRatio(const short* samples, size_t count, int sampleRate, double frequency);

} // namespace mp3fixtures
