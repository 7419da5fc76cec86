// The synthesizer: note events on a 16-step grid rendered by additive and FM voices with envelopes,
// a bass line, a chord pad and drums from noise and sine bursts, mixed into stereo.
#include "catalogue/SongSynthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace orvane::demo {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kSineSize = 4096;

// A table keeps the pad's many partials cheap enough for debug and sanitizer builds.
const std::array<float, kSineSize + 1>& sineTable()
{
    static const auto table = [] {
        std::array<float, kSineSize + 1> t{};
        for (int i = 0; i <= kSineSize; ++i) t[i] = float(std::sin(kTwoPi * i / kSineSize));
        return t;
    }();
    return table;
}

// Phase in cycles; any value.
inline float sine(double phase)
{
    const auto& t = sineTable();
    double p = (phase - std::floor(phase)) * kSineSize;
    int i = int(p);
    float f = float(p - i);
    return t[i] + (t[i + 1] - t[i]) * f;
}

double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct Envelope {
    double attack, decay, sustain, release;
    // Level at time t after the note started, for a note held `held` seconds.
    double at(double t, double held) const
    {
        double level;
        if (t < attack) level = t / attack;
        else if (t < attack + decay) level = 1.0 - (1.0 - sustain) * (t - attack) / decay;
        else level = sustain;
        if (t > held) {
            double r = (t - held) / release;
            level *= r >= 1 ? 0.0 : (1.0 - r);
        }
        return level;
    }
};

enum class LeadKind { Fm, Additive, Pluck };

struct Voice {
    LeadKind kind;
    double fmRatio, fmIndex;
    std::array<double, 8> partials; // additive amplitudes
    Envelope env;
};

// One sound on the time line, rendered into whichever pieces of the song it overlaps. Every sample
// follows from the event and its own index, so a piece can be rendered without the ones before it.
struct Event {
    enum class Kind { Note, Bass, Kick, Snare, Hat } kind = Kind::Note;
    size_t first = 0, count = 0; // sample frames
    double held = 0, hz = 0;
    float gain = 0, pan = 0;
    const Voice* voice = nullptr; // notes only
    uint32_t noiseSeed = 0;       // snare and hat: each hit draws its own noise
    double decay = 0;             // hat
};

// Writes the whole score as events first (cheap), then renders it piece by piece in time order.
class Composer {
public:
    Composer(uint32_t seed, double seconds)
        : fRng(seed), fFrames(size_t(seconds * SongSynthesizer::kSampleRate)), fSeconds(seconds)
    {
        pickStyle();
        compose();
    }

    size_t frames() const { return fFrames; }

    // The next `frames` sample frames (fewer at the end) as interleaved stereo; empty when done.
    std::vector<int16_t> renderNext(size_t frames)
    {
        const size_t from = fRendered, to = std::min(fFrames, fRendered + frames);
        if (from >= to) return {};
        std::vector<float> left(to - from), right(to - from);
        while (fNextEvent < fEvents.size() && fEvents[fNextEvent].first < to) fActive.push_back(&fEvents[fNextEvent++]);
        for (const Event* e : fActive) render(*e, from, to, left, right);
        std::erase_if(fActive, [to](const Event* e) { return e->first + e->count <= to; });
        echo(from, left, right);
        fRendered = to;
        return finish(from, left, right);
    }

private:
    std::mt19937 fRng;
    size_t fFrames;
    double fSeconds;
    double fBpm = 120;
    int fRoot = 48;
    std::vector<int> fScale;
    std::array<int, 4> fProgression{};
    Voice fLead{};
    Voice fPadVoice{};
    std::array<bool, 16> fKick{}, fSnare{}, fHat{}, fBassPattern{};
    bool fIntroDrums = true;
    double fSwing = 0;
    float fLeadPan = 0;
    // Two bars of melody each, as scale steps (or rests) on the 16-step grid.
    std::array<std::array<int, 32>, 2> fMotifs{};
    static constexpr int kRest = -100;

    std::vector<Event> fEvents; // by start, once composed
    size_t fNextEvent = 0;      // the first event not yet sounding
    std::vector<const Event*> fActive;
    size_t fRendered = 0;
    // The echo's memory: the last `fDelay` frames of the mix with the echo in, as a ring.
    size_t fDelay = 1;
    std::vector<float> fEchoLeft, fEchoRight;

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(fRng); }
    int below(int n) { return int(fRng() % unsigned(n)); }
    bool chance(double p) { return uniform(0, 1) < p; }

    void compose()
    {
        const double stepSeconds = 60.0 / fBpm / 4.0;
        const int steps = int(double(fFrames) / SongSynthesizer::kSampleRate / stepSeconds) + 1;
        makeMotifs();
        for (int step = 0; step < steps; ++step) {
            const double at = step * stepSeconds;
            const int bar = step / 16, inBar = step % 16;
            const int chordDegree = fProgression[size_t(bar % 4)];
            if (inBar == 0) pad(at, 16 * stepSeconds, chordDegree);
            if (fBassPattern[size_t(inBar)]) bass(at, stepSeconds * 1.8, chordDegree, inBar);
            if (bar > 0 || fIntroDrums) drums(at, inBar);
            melody(at, stepSeconds, bar, inBar, chordDegree);
        }
        std::erase_if(fEvents, [&](const Event& e) { return e.first >= fFrames || e.count == 0; });
        std::stable_sort(fEvents.begin(), fEvents.end(), [](const Event& a, const Event& b) { return a.first < b.first; });
        fDelay = std::max<size_t>(1, size_t(stepSeconds * 3 * SongSynthesizer::kSampleRate));
        fEchoLeft.assign(fDelay, 0.0f);
        fEchoRight.assign(fDelay, 0.0f);
    }

    void pickStyle()
    {
        static const std::vector<std::vector<int>> scales{
            {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, {0, 2, 3, 5, 7, 9, 10},
            {0, 2, 4, 5, 7, 9, 10}, {0, 2, 3, 5, 7, 8, 11}, {0, 2, 4, 7, 9}};
        static const std::vector<std::array<int, 4>> progressions{
            {0, 4, 5, 3}, {0, 5, 3, 4}, {5, 3, 0, 4}, {0, 3, 4, 4}, {0, 2, 3, 4}, {0, 4, 1, 3}, {0, 3, 0, 4}};
        fBpm = uniform(84, 148);
        fRoot = 40 + below(12);
        fScale = scales[size_t(below(int(scales.size())))];
        fProgression = progressions[size_t(below(int(progressions.size())))];
        fSwing = chance(0.4) ? uniform(0.05, 0.2) : 0.0;
        fIntroDrums = chance(0.5);
        fLeadPan = float(uniform(-0.4, 0.4));

        fLead.kind = LeadKind(below(3));
        fLead.fmRatio = std::array{1.0, 2.0, 3.0, 0.5, 1.5, 3.5}[size_t(below(6))];
        fLead.fmIndex = uniform(0.4, 3.5);
        double tilt = uniform(0.35, 0.85);
        for (size_t k = 0; k < fLead.partials.size(); ++k)
            fLead.partials[k] = std::pow(tilt, double(k)) * uniform(0.5, 1.0) * (k % 2 && chance(0.3) ? 0.1 : 1.0);
        fLead.env = {uniform(0.004, 0.04), uniform(0.05, 0.25), uniform(0.3, 0.8), uniform(0.05, 0.3)};

        fPadVoice.kind = LeadKind::Additive;
        fPadVoice.env = {uniform(0.2, 0.8), 0.3, uniform(0.5, 0.9), uniform(0.3, 0.9)};
        double padTilt = uniform(0.3, 0.7);
        for (size_t k = 0; k < fPadVoice.partials.size(); ++k)
            fPadVoice.partials[k] = k < 5 ? std::pow(padTilt, double(k)) : 0.0;

        static const std::vector<std::array<int, 16>> kicks{
            {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0},
            {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}};
        const auto& kick = kicks[size_t(below(int(kicks.size())))];
        const int hatEvery = std::array{1, 2, 2, 4}[size_t(below(4))];
        for (int i = 0; i < 16; ++i) {
            fKick[size_t(i)] = kick[size_t(i)];
            fSnare[size_t(i)] = i == 4 || i == 12 || (i == 15 && chance(0.3));
            fHat[size_t(i)] = i % hatEvery == 0 || chance(0.1);
            fBassPattern[size_t(i)] = kick[size_t(i)] || (i % 2 == 0 && chance(0.35)) || (i == 14 && chance(0.5));
        }
    }

    int scaleNote(int degree) const
    {
        const int n = int(fScale.size());
        int octave = degree >= 0 ? degree / n : -((-degree + n - 1) / n);
        int index = degree - octave * n;
        return fRoot + 12 * octave + fScale[size_t(index)];
    }

    void makeMotifs()
    {
        for (auto& motif : fMotifs) {
            int degree = below(5);
            for (size_t s = 0; s < motif.size(); ++s) {
                const bool strong = s % 4 == 0;
                if (s % 2 == 1 && chance(0.7)) { motif[s] = kRest; continue; }
                if (!strong && chance(0.25)) { motif[s] = kRest; continue; }
                degree += std::array{-2, -1, -1, 0, 1, 1, 2, 3}[size_t(below(8))];
                degree = std::clamp(degree, -2, 9);
                motif[s] = degree;
            }
        }
    }

    static size_t frameAt(double seconds) { return size_t(seconds * SongSynthesizer::kSampleRate); }

    void note(const Voice& v, double start, double held, double hz, float gain, float pan)
    {
        Event e;
        e.kind = Event::Kind::Note;
        e.first = frameAt(start);
        e.count = frameAt(held + v.env.release);
        e.held = held;
        e.hz = hz;
        e.gain = gain;
        e.pan = pan;
        e.voice = &v;
        fEvents.push_back(e);
    }

    void pad(double at, double length, int degree)
    {
        for (int i = 0; i < 3; ++i) {
            const double hz = midiToHz(scaleNote(degree + 2 * i) + 12);
            // Two slightly detuned copies spread left and right make the pad wide.
            note(fPadVoice, at, length * 0.92, hz * 1.003, 0.06f, -0.6f);
            note(fPadVoice, at, length * 0.92, hz * 0.997, 0.06f, 0.6f);
        }
    }

    void bass(double at, double length, int degree, int inBar)
    {
        Event e;
        e.kind = Event::Kind::Bass;
        e.first = frameAt(at);
        e.count = frameAt(length + 0.05);
        e.held = length;
        e.hz = midiToHz(scaleNote(degree) - 12 + (inBar == 14 ? 12 : 0));
        fEvents.push_back(e);
    }

    void drums(double at, int inBar)
    {
        const double step = 60.0 / fBpm / 4.0;
        Event e;
        e.first = frameAt(at + (inBar % 2 ? fSwing * step : 0.0));
        if (fKick[size_t(inBar)]) {
            e.kind = Event::Kind::Kick;
            e.count = frameAt(0.35);
            fEvents.push_back(e);
        }
        if (fSnare[size_t(inBar)]) {
            e.kind = Event::Kind::Snare;
            e.count = frameAt(0.2);
            e.noiseSeed = uint32_t(fRng());
            fEvents.push_back(e);
        }
        if (fHat[size_t(inBar)]) {
            e.kind = Event::Kind::Hat;
            e.count = frameAt(0.08);
            e.noiseSeed = uint32_t(fRng());
            e.decay = inBar % 4 == 2 ? 25.0 : 60.0;
            fEvents.push_back(e);
        }
    }

    void melody(double at, double stepSeconds, int bar, int inBar, int chordDegree)
    {
        // Phrases of eight bars: A A B A, the third A a step higher.
        const int phraseBar = bar % 8;
        if (bar == 0 && !fIntroDrums) return;
        const auto& motif = fMotifs[phraseBar / 2 == 2 ? 1 : 0];
        int degree = motif[size_t((phraseBar % 2) * 16 + inBar)];
        if (degree == kRest) return;
        if (phraseBar / 2 == 3) degree += 1;
        if (inBar % 4 == 0) degree = nearestChordTone(degree, chordDegree);
        int length = 1;
        while (length < 4 && (phraseBar % 2) * 16 + inBar + length < 32 &&
               motif[size_t((phraseBar % 2) * 16 + inBar + length)] == kRest)
            ++length;
        const double hz = midiToHz(scaleNote(degree) + 24);
        note(fLead, at, stepSeconds * length * 0.9, hz, 0.2f, fLeadPan);
    }

    int nearestChordTone(int degree, int chordDegree) const
    {
        const int n = int(fScale.size());
        for (int d = 0; d < n; ++d)
            for (int sign : {0, -1, 1}) {
                int candidate = degree + sign * d;
                int rel = ((candidate - chordDegree) % n + n) % n;
                if (rel == 0 || rel == 2 || rel == 4) return candidate;
            }
        return degree;
    }

    // Adds the part of `e` that falls into the frames [from, to) of the song.
    static void render(const Event& e, size_t from, size_t to, std::vector<float>& left, std::vector<float>& right)
    {
        const size_t begin = std::max(from, e.first), end = std::min(to, e.first + e.count);
        if (begin >= end) return;
        const double dt = 1.0 / SongSynthesizer::kSampleRate;
        const float leftShare = (1.0f - e.pan) * 0.5f, rightShare = (1.0f + e.pan) * 0.5f;
        auto add = [&](size_t frame, float v) {
            left[frame - from] += v * leftShare;
            right[frame - from] += v * rightShare;
        };
        switch (e.kind) {
        case Event::Kind::Note:
            for (size_t f = begin; f < end; ++f) {
                const double t = double(f - e.first) * dt;
                add(f, float(voiceSample(*e.voice, e.hz, t) * e.voice->env.at(t, e.held)) * e.gain);
            }
            break;
        case Event::Kind::Bass: {
            const Envelope env{0.005, 0.1, 0.7, 0.05};
            for (size_t f = begin; f < end; ++f) {
                const double t = double(f - e.first) * dt;
                double s = sine(e.hz * t) + 0.35 * sine(2 * e.hz * t) + 0.15 * sine(3 * e.hz * t);
                s = std::tanh(1.5 * s);
                add(f, float(s * env.at(t, e.held)) * 0.15f);
            }
            break;
        }
        case Event::Kind::Kick:
            for (size_t f = begin; f < end; ++f) {
                const double t = double(f - e.first) * dt;
                // The pitch falls from 160 to 50 Hz; its integral gives the phase at any moment.
                const double phase = 50.0 * t + 110.0 / 30.0 * (1.0 - std::exp(-t * 30.0));
                add(f, float(sine(phase) * std::exp(-t * 9.0)) * 0.36f);
            }
            break;
        case Event::Kind::Snare:
        case Event::Kind::Hat: {
            // The noise runs from the hit's start, so a hit that straddles two pieces sounds the same.
            std::mt19937 noiseRng(e.noiseSeed);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            float last = 0;
            for (size_t f = e.first; f < end; ++f) {
                const double t = double(f - e.first) * dt;
                const float n = noise(noiseRng);
                double s;
                if (e.kind == Event::Kind::Snare) {
                    const float bright = n - 0.5f * last;
                    s = (0.7 * bright * std::exp(-t * 22.0) + 0.4 * sine(185.0 * t) * std::exp(-t * 30.0)) * 0.34;
                } else {
                    s = (n - last) * std::exp(-t * e.decay) * 0.16; // a first difference keeps only the hiss
                }
                last = n;
                if (f >= begin) add(f, float(s));
            }
            break;
        }
        }
    }

    static double voiceSample(const Voice& v, double hz, double t)
    {
        double s = 0;
        switch (v.kind) {
        case LeadKind::Fm: {
            const double index = v.fmIndex * (0.3 + 0.7 * std::exp(-t * 6.0));
            return sine(hz * t + index * sine(hz * v.fmRatio * t) / kTwoPi);
        }
        case LeadKind::Additive:
            for (size_t k = 0; k < v.partials.size(); ++k)
                if (v.partials[k] > 0.001) s += v.partials[k] * sine(hz * double(k + 1) * t);
            return s * 0.5;
        case LeadKind::Pluck:
            for (size_t k = 0; k < 6; ++k)
                s += std::exp(-t * (3.0 + 4.0 * double(k))) / double(k + 1) * sine(hz * double(k + 1) * t);
            return s;
        }
        return s;
    }

    // A quiet cross-feedback echo gives the dry voices some room.
    void echo(size_t from, std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t i = 0; i < left.size(); ++i) {
            float& pastLeft = fEchoLeft[(from + i) % fDelay];
            float& pastRight = fEchoRight[(from + i) % fDelay];
            left[i] += 0.22f * pastRight;
            right[i] += 0.22f * pastLeft;
            pastLeft = left[i];
            pastRight = right[i];
        }
    }

    std::vector<int16_t> finish(size_t from, const std::vector<float>& left, const std::vector<float>& right) const
    {
        // A song is sent while it is made, so its level cannot wait for its loudest moment: the
        // catalogue's mixes peak between 0.4 and 0.7, and this gain puts the middle of that where
        // a whole-song normalisation would; tanh rounds off the rest.
        constexpr float kGain = 1.2f / 0.55f;
        const double fadeIn = 0.05, fadeOut = std::min(1.5, fSeconds / 5);
        std::vector<int16_t> out(left.size() * 2);
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = double(from + i) / SongSynthesizer::kSampleRate;
            const double fade = std::min({1.0, t / fadeIn, (fSeconds - t) / fadeOut});
            const float g = kGain * float(std::max(0.0, fade));
            out[2 * i] = int16_t(std::lrint(std::tanh(left[i] * g) * 0.9 * 32767));
            out[2 * i + 1] = int16_t(std::lrint(std::tanh(right[i] * g) * 0.9 * 32767));
        }
        return out;
    }
};

} // namespace

struct SongSynthesizer::Score : Composer {
    using Composer::Composer;
};

SongSynthesizer::SongSynthesizer(uint32_t seed, double seconds)
    : fScore(std::make_unique<Score>(seed, std::max(0.5, seconds)))
{
}

SongSynthesizer::~SongSynthesizer() = default;

size_t SongSynthesizer::frames() const { return fScore->frames(); }

std::vector<int16_t> SongSynthesizer::renderNext(size_t frames) { return fScore->renderNext(frames); }

size_t SongSynthesizer::framesFor(double seconds) { return size_t(std::max(0.5, seconds) * kSampleRate); }

std::vector<int16_t> SongSynthesizer::render(uint32_t seed, double seconds)
{
    SongSynthesizer synthesizer(seed, seconds);
    std::vector<int16_t> all;
    all.reserve(synthesizer.frames() * 2);
    for (auto piece = synthesizer.renderNext(kSampleRate); !piece.empty(); piece = synthesizer.renderNext(kSampleRate))
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

} // namespace orvane::demo
