// The synthesizer: note events on a 16-step grid rendered by additive and FM voices with envelopes,
// a bass line, a chord pad and drums from noise and sine bursts, mixed into stereo.
#include "SongSynthesizer.h"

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

struct Mix {
    std::vector<float> left, right;
    explicit Mix(size_t frames) : left(frames), right(frames) {}
    void add(size_t i, float v, float pan) // pan -1 .. 1
    {
        if (i >= left.size()) return;
        left[i] += v * (1.0f - pan) * 0.5f;
        right[i] += v * (1.0f + pan) * 0.5f;
    }
};

class Composer {
public:
    Composer(uint32_t seed, double seconds)
        : fRng(seed), fFrames(size_t(seconds * SongSynthesizer::kSampleRate)), fMix(fFrames)
    {
        pickStyle();
    }

    std::vector<int16_t> compose()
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
        echo(stepSeconds * 3);
        return finish();
    }

private:
    std::mt19937 fRng;
    size_t fFrames;
    Mix fMix;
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

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(fRng); }
    int below(int n) { return int(fRng() % unsigned(n)); }
    bool chance(double p) { return uniform(0, 1) < p; }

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

    void note(const Voice& v, double start, double held, double hz, float gain, float pan)
    {
        const size_t first = size_t(start * SongSynthesizer::kSampleRate);
        const size_t count = size_t((held + v.env.release) * SongSynthesizer::kSampleRate);
        const double dt = 1.0 / SongSynthesizer::kSampleRate;
        for (size_t i = 0; i < count && first + i < fFrames; ++i) {
            const double t = double(i) * dt;
            const double env = v.env.at(t, held);
            double s = 0;
            switch (v.kind) {
            case LeadKind::Fm: {
                const double index = v.fmIndex * (0.3 + 0.7 * std::exp(-t * 6.0));
                s = sine(hz * t + index * sine(hz * v.fmRatio * t) / kTwoPi);
                break;
            }
            case LeadKind::Additive:
                for (size_t k = 0; k < v.partials.size(); ++k)
                    if (v.partials[k] > 0.001) s += v.partials[k] * sine(hz * double(k + 1) * t);
                s *= 0.5;
                break;
            case LeadKind::Pluck:
                for (size_t k = 0; k < 6; ++k)
                    s += std::exp(-t * (3.0 + 4.0 * double(k))) / double(k + 1) * sine(hz * double(k + 1) * t);
                break;
            }
            fMix.add(first + i, float(s * env) * gain, pan);
        }
    }

    void pad(double at, double length, int degree)
    {
        for (int i = 0; i < 3; ++i) {
            const double hz = midiToHz(scaleNote(degree + 2 * i) + 12);
            Voice v = fPadVoice;
            v.kind = LeadKind::Additive;
            // Two slightly detuned copies spread left and right make the pad wide.
            note(v, at, length * 0.92, hz * 1.003, 0.06f, -0.6f);
            note(v, at, length * 0.92, hz * 0.997, 0.06f, 0.6f);
        }
    }

    void bass(double at, double length, int degree, int inBar)
    {
        const double hz = midiToHz(scaleNote(degree) - 12 + (inBar == 14 ? 12 : 0));
        const size_t first = size_t(at * SongSynthesizer::kSampleRate);
        const size_t count = size_t((length + 0.05) * SongSynthesizer::kSampleRate);
        const Envelope env{0.005, 0.1, 0.7, 0.05};
        for (size_t i = 0; i < count && first + i < fFrames; ++i) {
            const double t = double(i) / SongSynthesizer::kSampleRate;
            double s = sine(hz * t) + 0.35 * sine(2 * hz * t) + 0.15 * sine(3 * hz * t);
            s = std::tanh(1.5 * s);
            fMix.add(first + i, float(s * env.at(t, length)) * 0.15f, 0.0f);
        }
    }

    void drums(double at, int inBar)
    {
        const double step = 60.0 / fBpm / 4.0;
        const double t0 = at + (inBar % 2 ? fSwing * step : 0.0);
        const size_t first = size_t(t0 * SongSynthesizer::kSampleRate);
        if (fKick[size_t(inBar)]) {
            double phase = 0;
            for (size_t i = 0; i < size_t(0.35 * SongSynthesizer::kSampleRate); ++i) {
                const double t = double(i) / SongSynthesizer::kSampleRate;
                phase += (50.0 + 110.0 * std::exp(-t * 30.0)) / SongSynthesizer::kSampleRate;
                fMix.add(first + i, float(sine(phase) * std::exp(-t * 9.0)) * 0.36f, 0.0f);
            }
        }
        if (fSnare[size_t(inBar)]) {
            float last = 0;
            for (size_t i = 0; i < size_t(0.2 * SongSynthesizer::kSampleRate); ++i) {
                const double t = double(i) / SongSynthesizer::kSampleRate;
                const float noise = float(uniform(-1, 1));
                const float bright = noise - 0.5f * last;
                last = noise;
                const double s = 0.7 * bright * std::exp(-t * 22.0) + 0.4 * sine(185.0 * t) * std::exp(-t * 30.0);
                fMix.add(first + i, float(s) * 0.34f, 0.1f);
            }
        }
        if (fHat[size_t(inBar)]) {
            float last = 0;
            const double decay = inBar % 4 == 2 ? 25.0 : 60.0;
            for (size_t i = 0; i < size_t(0.08 * SongSynthesizer::kSampleRate); ++i) {
                const double t = double(i) / SongSynthesizer::kSampleRate;
                const float noise = float(uniform(-1, 1));
                const float high = noise - last; // a first difference keeps only the hiss
                last = noise;
                fMix.add(first + i, float(high * std::exp(-t * decay)) * 0.16f, 0.35f);
            }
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

    // A quiet cross-feedback echo gives the dry voices some room.
    void echo(double delaySeconds)
    {
        const size_t delay = size_t(delaySeconds * SongSynthesizer::kSampleRate);
        for (size_t i = delay; i < fFrames; ++i) {
            fMix.left[i] += 0.22f * fMix.right[i - delay];
            fMix.right[i] += 0.22f * fMix.left[i - delay];
        }
    }

    std::vector<int16_t> finish()
    {
        float peak = 1e-6f;
        for (size_t i = 0; i < fFrames; ++i) peak = std::max({peak, std::abs(fMix.left[i]), std::abs(fMix.right[i])});
        const float gain = 1.2f / peak;
        const double seconds = double(fFrames) / SongSynthesizer::kSampleRate;
        const double fadeIn = 0.05, fadeOut = std::min(1.5, seconds / 5);
        std::vector<int16_t> out(fFrames * 2);
        for (size_t i = 0; i < fFrames; ++i) {
            const double t = double(i) / SongSynthesizer::kSampleRate;
            const double fade = std::min({1.0, t / fadeIn, (seconds - t) / fadeOut});
            const float g = gain * float(std::max(0.0, fade));
            // tanh keeps the loud moments round instead of clipped.
            out[2 * i] = int16_t(std::lrint(std::tanh(fMix.left[i] * g) * 0.9 * 32767));
            out[2 * i + 1] = int16_t(std::lrint(std::tanh(fMix.right[i] * g) * 0.9 * 32767));
        }
        return out;
    }
};

} // namespace

std::vector<int16_t> SongSynthesizer::render(uint32_t seed, double seconds)
{
    return Composer(seed, std::max(0.5, seconds)).compose();
}

} // namespace orvane::demo
