// What an audio output implements, and the table the queue picks one from.
//
// An output reads interleaved 16-bit PCM from the queue's source device at the pace of its
// device (or of the clock, for the null output). Every call is made on the thread that created
// the output (the play thread), and the output's timers and callbacks run on that thread's
// event loop, so no call needs a lock. Required: start() begins pulling; suspend()/resume()
// hold and continue playback without losing queued audio; stop() ends it and drops what the
// device still holds; playedUSecs() is the audio played since start(), and keeps counting
// across suspend()/resume(). At the end of a song the queue calls finish() (no audio beyond
// what the source holds will come) and then polls drained(), which is true once everything
// pulled has been heard, or once the output has given up waiting for a device that does not
// play out (each output bounds that wait, so the end of a song cannot hang the player). An output
// whose device goes away (the sound server stops) plays nothing until it is back, and meanwhile
// playedUSecs() stands still and the bounded wait does not run: the song goes on where it was.
#pragma once

#include "AudioQueue.h"

#include <QIODevice>
#include <memory>

namespace platform {

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bytesPerFrame() const { return channels * 2; }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual bool start(QIODevice* source) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual qint64 playedUSecs() const = 0;
    virtual void finish() {}
    virtual bool drained() = 0;
    virtual void setVolume(float volume) {}
};

struct AudioOutputEntry {
    const char* name;
    // True when the output can play here (its server or device is present, or waited for).
    bool (*available)();
    std::unique_ptr<AudioOutput> (*create)(const PcmFormat& format);
};

// The sound server first, then the null output that always works.
std::unique_ptr<AudioOutput> createAudioOutput(const PcmFormat& format);

std::unique_ptr<AudioOutput> createPulseAudioOutput(const PcmFormat& format);
bool pulseAudioOutputAvailable();
std::unique_ptr<AudioOutput> createNullAudioOutput(const PcmFormat& format);

// How fast the null output consumes audio relative to real time (benchmarks only; 1.0 otherwise).
double nullAudioOutputSpeed();

} // namespace platform
