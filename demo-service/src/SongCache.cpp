// Song making and the cache's bookkeeping. One lock guards the states and the queue; songs are
// synthesized and encoded outside it, so handlers and workers make different songs at once.
#include "SongCache.h"

#include "Mp3Encoder.h"
#include "SongSynthesizer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::demo {

namespace {
// Part of every file name: a change to the synthesizer or encoder settings must not reuse old files.
constexpr int kGeneratorVersion = 1;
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

void SongCache::startWorkers(int threads)
{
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

void SongCache::work()
{
    std::unique_lock lock(fMutex);
    for (;;) {
        fChanged.wait(lock, [&] { return fStopping || !fQueue.empty(); });
        if (fStopping) return;
        const int id = fQueue.front();
        fQueue.pop_front();
        // The queue may name a song twice, or one a handler has already taken on.
        if (fStates[id] != State::Missing) continue;
        fStates[id] = State::Making;
        lock.unlock();
        const bool made = make(*fCatalogue.song(id));
        lock.lock();
        fStates[id] = made ? State::Ready : State::Missing;
        fChanged.notify_all();
    }
}

std::shared_ptr<const std::string> SongCache::mp3(int songId)
{
    const CatalogueSong* song = fCatalogue.song(songId);
    if (!song) return nullptr;
    std::unique_lock lock(fMutex);
    for (int attempt = 0; attempt < 3; ++attempt) {
        fChanged.wait(lock, [&] { return fStopping || fStates[songId] != State::Making; });
        if (fStopping) return nullptr;
        if (fStates[songId] == State::Ready) {
            lock.unlock();
            if (auto data = readFile(*song)) return data;
            // Removed behind our back: make it again.
            lock.lock();
            if (fStates[songId] == State::Ready) fStates[songId] = State::Missing;
            continue;
        }
        fStates[songId] = State::Making;
        lock.unlock();
        const bool made = make(*song);
        lock.lock();
        fStates[songId] = made ? State::Ready : State::Missing;
        fChanged.notify_all();
    }
    return nullptr;
}

bool SongCache::make(const CatalogueSong& song)
{
    const double seconds = fShort ? song.shortSeconds : song.fullSeconds;
    const std::string mp3 = Mp3Encoder::encode(SongSynthesizer::render(song.seed, seconds), SongSynthesizer::kSampleRate);
    if (mp3.empty()) return false;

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
    ++fGenerated;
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
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
        fChanged.notify_all();
    }
    for (auto& worker : fWorkers)
        if (worker.joinable()) worker.join();
    fWorkers.clear();
}

} // namespace orvane::demo
