// Song making and the cache's bookkeeping. One lock guards the states, the queue and the makers;
// songs are synthesized and encoded outside it, piece by piece, each piece published to the
// answers that stream it as soon as it is encoded.
#include "catalogue/SongCache.h"

#include "catalogue/Mp3Encoder.h"
#include "catalogue/SongSynthesizer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::demo {

namespace {
// Part of every file name: a change to the synthesizer or encoder settings must not reuse old files.
constexpr int kGeneratorVersion = 2;
// A quarter second of sound a piece: the first bytes leave after a few hundredths of a second of
// work, and a piece is still large enough to keep the encoder calls few.
constexpr size_t kPieceFrames = SongSynthesizer::kSampleRate / 4;
// How much nicer than the rest of the process songs made on demand inside the player run: below
// its sound and screen threads, above nothing else, so a song someone is waiting for still comes
// on a busy machine. Relative, so that a player started with `nice` keeps its makers below it.
constexpr int kOnDemandExtraNiceness = 10;
constexpr int kNicest = 19;

enum class Making { Ahead, OnDemand };

void lowerThisThreadsPriority(Making kind)
{
    if (kind == Making::Ahead) {
        sched_param param{};
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    } else {
        // On Linux a thread's niceness is its own: this leaves the rest of the process alone.
        const auto self = static_cast<id_t>(gettid());
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, self);
        if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(kNicest, now + kOnDemandExtraNiceness));
    }
}
} // namespace

SongInMaking::SongInMaking(long long expectedSize) : fExpected(expectedSize), fBytes(std::make_shared<std::string>())
{
    fBytes->reserve(size_t(std::max(0LL, expectedSize)));
}

void SongInMaking::append(const std::string& bytes)
{
    if (bytes.empty()) return;
    std::lock_guard lock(fMutex);
    fBytes->append(bytes);
    fGrew.notify_all();
}

void SongInMaking::finish(bool made)
{
    std::lock_guard lock(fMutex);
    fDone = true;
    fMade = made;
    fGrew.notify_all();
}

void SongInMaking::cancel()
{
    std::lock_guard lock(fMutex);
    fCancelled = true;
    fGrew.notify_all();
}

bool SongInMaking::read(size_t offset, size_t max, std::string& out)
{
    out.clear();
    std::unique_lock lock(fMutex);
    const size_t expected = size_t(fExpected);
    auto sendable = [&] {
        if (fDone) return fMade && fBytes->size() == expected ? expected : size_t(0);
        return std::min(fBytes->size(), expected > 0 ? expected - 1 : 0);
    };
    fGrew.wait(lock, [&] { return fCancelled || fDone || sendable() > offset; });
    if (fCancelled) return false;
    const size_t until = sendable();
    if (until <= offset) return false; // failed, or made with another length than announced
    out.assign(*fBytes, offset, std::min(max, until - offset));
    return true;
}

std::shared_ptr<const std::string> SongInMaking::whole() const
{
    std::lock_guard lock(fMutex);
    return fDone && fMade ? fBytes : nullptr;
}

SongCache::SongCache(const Catalogue& catalogue, std::string directory, bool shortSongs)
    : fCatalogue(catalogue), fDirectory(std::move(directory)), fShort(shortSongs)
{
}

SongCache::~SongCache()
{
    stop();
}

std::string SongCache::fileName(const CatalogueSong& song) const
{
    char name[96];
    std::snprintf(name, sizeof name, "song-%d-%08x-%s-v%d.mp3", song.id, song.seed, fShort ? "short" : "full",
                  kGeneratorVersion);
    return name;
}

double SongCache::seconds(const CatalogueSong& song) const
{
    return fShort ? song.shortSeconds : song.fullSeconds;
}

bool SongCache::open(std::string& error)
{
    std::error_code ec;
    fs::create_directories(fDirectory, ec);
    if (ec || !fs::is_directory(fDirectory)) {
        error = "cannot create the cache directory " + fDirectory;
        return false;
    }
    std::lock_guard lock(fMutex);
    for (const CatalogueSong* song : fCatalogue.allSongs()) {
        const fs::path path = fs::path(fDirectory) / fileName(*song);
        const bool present = fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
        fStates[song->id] = present ? State::Ready : State::Missing;
        if (present) ++fFromCache;
    }
    return true;
}

void SongCache::startWorkers(int threads, bool lowPriority)
{
    fLowPriority = lowPriority;
    for (int i = 0; i < threads; ++i) fWorkers.emplace_back([this] { work(); });
}

void SongCache::queueInBackground(const std::vector<int>& songIds)
{
    std::lock_guard lock(fMutex);
    for (int id : songIds)
        if (fStates.count(id) && fStates[id] == State::Missing) fQueue.push_back(id);
    fChanged.notify_all();
}

void SongCache::prefetch(int songId)
{
    std::lock_guard lock(fMutex);
    if (!fStates.count(songId) || fStates[songId] != State::Missing) return;
    // Every play answer prefetches; without workers nobody drains the queue, so keep one entry a song.
    fQueue.erase(std::remove(fQueue.begin(), fQueue.end(), songId), fQueue.end());
    fQueue.push_front(songId);
    fChanged.notify_all();
}

void SongCache::startMaking(int songId)
{
    const CatalogueSong* song = fCatalogue.song(songId);
    if (!song) return;
    {
        std::lock_guard lock(fMutex);
        if (fStopping || fStates[songId] != State::Missing) return;
        if (fMakersRunning < kMaxMakersOnDemand) {
            spawnMaker(*song, beginMaking(*song));
            return;
        }
    }
    prefetch(songId);
}

void SongCache::work()
{
    if (fLowPriority) lowerThisThreadsPriority(Making::Ahead);
    std::unique_lock lock(fMutex);
    for (;;) {
        fChanged.wait(lock, [&] { return fStopping || !fQueue.empty(); });
        if (fStopping) return;
        const int id = fQueue.front();
        fQueue.pop_front();
        // The queue may name a song twice, or one a handler has already taken on.
        if (fStates[id] != State::Missing) continue;
        const CatalogueSong& song = *fCatalogue.song(id);
        auto making = beginMaking(song);
        lock.unlock();
        const bool made = make(song, *making);
        lock.lock();
        endMaking(id, made);
    }
}

std::shared_ptr<SongInMaking> SongCache::beginMaking(const CatalogueSong& song)
{
    auto making = std::make_shared<SongInMaking>(Mp3Encoder::fileSize(SongSynthesizer::framesFor(seconds(song))));
    fStates[song.id] = State::Making;
    fMaking[song.id] = making;
    return making;
}

void SongCache::spawnMaker(const CatalogueSong& song, std::shared_ptr<SongInMaking> making)
{
    for (auto it = fMakers.begin(); it != fMakers.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join(); // already past its last use of the lock
        it = fMakers.erase(it);
    }
    ++fMakersRunning;
    Maker& maker = fMakers.emplace_back();
    maker.thread = std::thread([this, &song, making, &maker] {
        if (fLowPriority) lowerThisThreadsPriority(Making::OnDemand);
        const bool made = make(song, *making);
        std::lock_guard lock(fMutex);
        endMaking(song.id, made);
        --fMakersRunning;
        maker.done = true;
        fChanged.notify_all();
    });
}

void SongCache::endMaking(int songId, bool made)
{
    fStates[songId] = made ? State::Ready : State::Missing;
    fMaking.erase(songId);
    fChanged.notify_all();
}

SongBody SongCache::body(int songId)
{
    const CatalogueSong* song = fCatalogue.song(songId);
    if (!song) return {};
    std::unique_lock lock(fMutex);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (fStopping) return {};
        if (fStates[songId] == State::Making) {
            SongBody body;
            body.making = fMaking[songId];
            body.size = body.making->expectedSize();
            return body;
        }
        if (fStates[songId] == State::Ready) {
            lock.unlock();
            if (auto data = readFile(*song)) {
                SongBody body;
                body.whole = data;
                body.size = static_cast<long long>(data->size());
                return body;
            }
            // Removed behind our back: make it again.
            lock.lock();
            if (fStates[songId] == State::Ready) fStates[songId] = State::Missing;
            continue;
        }
        // Missing: wait for a free maker, unless someone else starts this song meanwhile.
        fChanged.wait(lock, [&] {
            return fStopping || fStates[songId] != State::Missing || fMakersRunning < kMaxMakersOnDemand;
        });
        if (!fStopping && fStates[songId] == State::Missing) spawnMaker(*song, beginMaking(*song));
        --attempt; // waiting for a maker is not a failed attempt
    }
    return {};
}

bool SongCache::make(const CatalogueSong& song, SongInMaking& making)
{
    SongSynthesizer synthesizer(song.seed, seconds(song));
    Mp3Encoder encoder;
    bool ok = encoder.isValid();
    std::string mp3, piece;
    mp3.reserve(size_t(making.expectedSize()));
    while (ok) {
        {
            std::lock_guard lock(fMutex);
            if (fStopping) ok = false;
        }
        if (!ok) break;
        const auto pcm = synthesizer.renderNext(kPieceFrames);
        piece.clear();
        ok = pcm.empty() ? encoder.finish(piece) : encoder.encode(pcm, piece);
        mp3 += piece;
        making.append(piece);
        if (pcm.empty()) break;
    }
    if (ok && static_cast<long long>(mp3.size()) != making.expectedSize())
        std::fprintf(stderr, "orvane-demo-service: song %d came out %zu bytes long, not the %lld announced\n",
                     song.id, mp3.size(), making.expectedSize());
    ok = ok && store(song, mp3);
    // Counted before the last byte can go out, so a client that has the whole song sees it counted.
    if (ok) ++fGenerated;
    making.finish(ok);
    return ok;
}

bool SongCache::store(const CatalogueSong& song, const std::string& mp3)
{
    // Written under a name of its own and renamed into place, so a reader (or a second service
    // sharing the cache) never sees half a file.
    const fs::path target = fs::path(fDirectory) / fileName(song);
    std::ostringstream temp;
    temp << "." << fileName(song) << ".tmp-" << ::getpid() << "-" << fTempCounter++;
    const fs::path tempPath = fs::path(fDirectory) / temp.str();
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        out.write(mp3.data(), std::streamsize(mp3.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tempPath, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tempPath, target, ec);
    if (ec) {
        fs::remove(tempPath, ec);
        return false;
    }
    return true;
}

std::shared_ptr<const std::string> SongCache::readFile(const CatalogueSong& song) const
{
    std::ifstream in(fs::path(fDirectory) / fileName(song), std::ios::binary);
    if (!in) return nullptr;
    auto data = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data->empty()) return nullptr;
    return data;
}

void SongCache::stop()
{
    std::list<Maker> makers;
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        for (auto& [id, making] : fMaking) making->cancel();
        fChanged.notify_all();
    }
    for (auto& worker : fWorkers)
        if (worker.joinable()) worker.join();
    fWorkers.clear();
    // Makers on demand only add themselves under the lock, which refuses them once stopping.
    for (auto& maker : fMakers)
        if (maker.thread.joinable()) maker.thread.join();
    fMakers.clear();
}

} // namespace orvane::demo
