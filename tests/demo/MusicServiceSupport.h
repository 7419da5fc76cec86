// A music folder made by the test with the substitute service on it, read with the player's own
// readers; and the helpers the music tests share.
#pragma once

#include "DemoServiceFixture.h"
#include "DemoTestSupport.h"
#include "MusicFolderMaker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace musictest {

// The library most tests start from (MusicServiceTest.cpp).
void fill(MusicFolder& folder);

class Lines {
public:
    void add(const std::string& line)
    {
        std::lock_guard lock(fMutex);
        fLines.push_back(line);
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(fMutex);
        return fLines;
    }
    int countStartingWith(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& line : all()) n += line.rfind(prefix, 0) == 0;
        return n;
    }

private:
    mutable std::mutex fMutex;
    std::vector<std::string> fLines;
};

struct MusicService {
    musictest::MusicFolder folder;
    Lines log;
    std::optional<std::pair<int, int>> years;
    std::unique_ptr<DemoServiceFixture> demo;

    explicit MusicService(bool filled = true)
    {
        if (filled) musictest::fill(folder);
    }
    DemoServiceFixture::Adjust adjust()
    {
        return [this](orvane::demo::Options& o) {
            o.musicFolders = {folder.path()};
            o.musicDatabase = folder.databasePath();
            o.indexProgress = false;
            o.years = years;
            o.log = [this](const std::string& line) { log.add(line); };
        };
    }
    void start()
    {
        if (demo)
            demo->restart(adjust());
        else
            demo = std::make_unique<DemoServiceFixture>(adjust());
    }
    void stop()
    {
        if (demo) demo->service().stop();
    }
    std::string base() const { return demo->baseUrl(); }

    std::vector<std::string> chartNames()
    {
        std::vector<std::string> names;
        const auto charts = demotest::readChartList(demotest::get(base(), "/iphone/playlists/zephrola").body);
        if (charts)
            for (const auto& chart : *charts) names.push_back(chart->name().toStdString());
        return names;
    }
    APlaylistPtr chart(const std::string& name)
    {
        const auto charts = demotest::readChartList(demotest::get(base(), "/iphone/playlists/zephrola").body);
        if (charts)
            for (const auto& c : *charts)
                if (c->name().toStdString() == name) return c;
        return nullptr;
    }
    QList<ASongPtr> songs(const std::string& chartName)
    {
        const APlaylistPtr c = chart(chartName);
        if (!c) return {};
        return demotest::readSongList(demotest::get(base(), demotest::pathOf(c->songsUrl().toStdString())).body)
            .value_or(QList<ASongPtr>());
    }
    std::vector<std::string> titles(const std::string& chartName)
    {
        std::vector<std::string> t;
        for (const auto& s : songs(chartName)) t.push_back(s->songName().toStdString());
        return t;
    }
    int idOf(const std::string& chartName, const std::string& title)
    {
        for (const auto& s : songs(chartName))
            if (s->songName().toStdString() == title) return s->songId();
        return 0;
    }
    // A song's MP3. The service encodes a few songs at once and answers 503 to more; play answers
    // given out one after another start a song each, so the answer is asked for again (for at most
    // a minute) until the songs before it are through.
    demotest::Answer media(int songId)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            demotest::Answer answer = demotest::get(base(), "/media/" + std::to_string(songId) + ".mp3");
            if (answer.status != 503 || std::chrono::steady_clock::now() > until) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Play answers of a chart until every one of its songs has come once, by title.
    std::map<std::string, ASongPtr> playAll(const std::string& chartName)
    {
        std::map<std::string, ASongPtr> played;
        const APlaylistPtr c = chart(chartName);
        if (!c) return played;
        const size_t count = size_t(songs(chartName).size());
        for (size_t i = 0; i < count; ++i) {
            const ASongPtr song = demotest::readPlay(demotest::get(base(), demotest::pathOf(c->playUrl().toStdString())).body);
            if (song) played[song->songName().toStdString()] = song;
        }
        return played;
    }
};

inline bool eventually(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline void runSql(const std::string& db, const char* sql)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
}

} // namespace musictest
