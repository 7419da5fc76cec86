// The song download's limits: the size cap from the song's duration (or the fixed one), and the
// minimum delivery rate, against a loopback server that breaks them; and that a song arriving
// slower than its bitrate, with a stall, is not taken for one that breaks them.
#include "DownloadTestSupport.h"
#include "LimitBreakingAnswers.h"
#include "LogCapture.h"
#include "Mp3Fixtures.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>

#include <functional>

using namespace std::chrono_literals;

namespace {

QString pathOf(const NoticeRecorder& r)
{
    for (const QString& n : r.notices)
        if (n.startsWith("path ")) return n.mid(5);
    return QString();
}

// Feeds the real watch one sample a second of a stream delivering `bytesPerSecond(t)` in second
// t, for ten minutes; the second at which it calls the stream too slow, or -1.
int secondTheWatchFires(const std::function<double(int)>& bytesPerSecond)
{
    ASongDownload::DeliveryRateWatch watch(ASongDownload::kRateWindow, ASongDownload::kMinimumBytesPerSecond);
    double received = 0;
    for (int t = 0; t <= 600; ++t) {
        if (watch.tooSlow(t, static_cast<std::uint64_t>(received))) return t;
        received += bytesPerSecond(t);
    }
    return -1;
}

} // namespace

TEST(SongDownloadLimits, TheRealLimitsSpareSongsAndCatchTrickles)
{
    constexpr double k128 = 128000 / 8.0; // bytes a second of a usual chart song
    constexpr int kWindow = static_cast<int>(ASongDownload::kRateWindow);
    struct Case {
        const char* name;
        std::function<double(int)> rate;
        int slowFrom; // the second the stream turns too slow for good; -1: never
    };
    const Case cases[] = {
        {"3/4 of 128 kbit/s", [&](int) { return 0.75 * k128; }, -1},
        {"3/4 of 128 kbit/s, stalled for 20 s", [&](int t) { return t >= 100 && t < 120 ? 0 : 0.75 * k128; }, -1},
        {"3/4 of 32 kbit/s, the lowest MPEG-1 bitrate", [](int) { return 0.75 * 4000; }, -1},
        {"half of 128 kbit/s in bursts of 10 s every 20 s", [&](int t) { return t % 20 < 10 ? k128 : 0; }, -1},
        {"a byte a second", [](int) { return 1; }, 0},
        {"stalled for good after 100 s", [&](int t) { return t < 100 ? k128 : 0; }, 100},
        {"a trickle of 1500 B/s after 100 s", [&](int t) { return t < 100 ? k128 : 1500; }, 100},
    };
    for (const Case& c : cases) {
        const int fired = secondTheWatchFires(c.rate);
        if (c.slowFrom < 0) {
            EXPECT_EQ(fired, -1) << c.name;
        } else {
            // Once the window's average falls below the floor: sooner when little came before.
            EXPECT_GT(fired, c.slowFrom) << c.name;
            EXPECT_LE(fired, c.slowFrom + kWindow + 1) << c.name;
        }
    }

    // A song at the highest bitrate with a large tag fits the cap its duration gives, up to the
    // fixed cap; an unknown duration gets the fixed cap.
    for (const qint32 seconds : {1, 240, 1200, 3600}) {
        const std::uint64_t song = seconds * ASongDownload::kMaximumMp3BytesPerSecond + 8 * 1024 * 1024;
        EXPECT_GE(ASongDownload::maximumSizeForDuration(seconds), song) << seconds;
    }
    EXPECT_LT(ASongDownload::maximumSizeForDuration(240), ASongDownload::kMaximumSongSize);
    for (const qint32 seconds : {0, -1, 1000000})
        EXPECT_EQ(ASongDownload::maximumSizeForDuration(seconds), ASongDownload::kMaximumSongSize) << seconds;
}

TEST_F(DownloadTest, ASongPastItsSizeCapFailsThroughItsErrorNotice)
{
    struct Case {
        const char* name;
        qint32 duration;
        httplib::Server::Handler (*handler)(const LimitBreakingAnswers&, qint32 duration);
        bool answerBegins; // false: refused on the announced length, before any file is made
    };
    const Case cases[] = {
        {"announced past the fixed cap",
         0,
         [](const LimitBreakingAnswers& a, qint32) { return a.announcedLength(ASongDownload::kMaximumSongSize + 1); },
         false},
        {"announced past its duration's cap",
         240,
         [](const LimitBreakingAnswers& a, qint32 d) {
             return a.announcedLength(ASongDownload::maximumSizeForDuration(d) + 1);
         },
         false},
        {"endless, with a duration", 1,
         [](const LimitBreakingAnswers& a, qint32) { return a.endlessBody(); }, true},
    };
    for (const Case& c : cases) {
        const std::uint64_t cap = ASongDownload::maximumSizeForDuration(c.duration);
        TestHttpServer server;
        LimitBreakingAnswers answers;
        server.get("/song.mp3", c.handler(answers, c.duration));
        LogCapture log;
        NoticeRecorder r;
        resetPeakResident();
        const long before = peakResidentKiB();
        auto download = ASongDownload::create(QString::fromStdString(server.url("/song.mp3")));
        download->setDelegate(&r);
        download->setExpectedDuration(c.duration);
        download->start();
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << c.name;

        const QString path = pathOf(r);
        EXPECT_EQ(r.notices, c.answerBegins ? QStringList({"path " + path, "ready", "error " + path})
                                            : QStringList({"error (null)"}))
            << c.name;
        EXPECT_EQ(log.startingWith("Connection failed: "),
                  QStringList({QStringLiteral("Connection failed: The answer is larger than %1 bytes (127.0.0.1:%2)")
                                   .arg(cap)
                                   .arg(server.port())}))
            << c.name;
        if (c.answerBegins) {
            EXPECT_EQ(fileSize(path), static_cast<qint64>(cap)) << c.name;
            EXPECT_EQ(download->bytesReceived(), cap) << c.name;
        } else {
            EXPECT_TRUE(QDir(privateDir()).entryList(QDir::Files).isEmpty()) << c.name;
        }
        // Chunks go to disk as they come: memory holds a few of them, never the 16 MiB and more
        // that the endless answer puts on disk.
        EXPECT_LT(peakResidentKiB() - before, 12 * 1024 + allocatorSlackKiB()) << c.name;
        download->stop();
        EXPECT_TRUE(waitForThreadEnd(download)) << c.name;
    }
}

TEST_F(DownloadTest, ASongBelowTheMinimumRateFailsThroughItsErrorNotice)
{
    constexpr double kWindow = 1.5;
    const std::string head(64 * 1024, 'h'); // past the ready threshold
    struct Case {
        const char* name;
        std::chrono::milliseconds gap; // 0: stalled for good after the head
    };
    // Either would hold the download for ever: the bytes come well inside the idle limit,
    // and the stall lasts longer than the test.
    for (const Case& c : {Case{"a byte every quarter second", 250ms}, Case{"stalled after the head", 0ms}}) {
        TestHttpServer server;
        LimitBreakingAnswers answers;
        server.get("/song.mp3", answers.trickle(head, c.gap));
        LogCapture log;
        NoticeRecorder r;
        QElapsedTimer t;
        t.start();
        auto download = ASongDownload::create(QString::fromStdString(server.url("/song.mp3")));
        download->setDelegate(&r);
        download->setRateWindowForTesting(kWindow);
        download->start();
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << c.name;
        const qint64 elapsed = t.elapsed();

        const QString path = pathOf(r);
        EXPECT_EQ(r.notices, QStringList({"path " + path, "ready", "error " + path})) << c.name;
        EXPECT_EQ(log.startingWith("Connection failed: "),
                  QStringList({QStringLiteral("Connection failed: Fewer than 2000 bytes a second arrived in the last "
                                              "1.5 seconds (127.0.0.1:%1)")
                                   .arg(server.port())}))
            << c.name;
        // The window and at most two slices of the download thread's loop.
        EXPECT_GE(elapsed, 1400) << c.name;
        EXPECT_LT(elapsed, 10000) << c.name;
        EXPECT_LT(fileSize(path), static_cast<qint64>(head.size()) + 100) << c.name;
        download->stop();
        EXPECT_TRUE(waitForThreadEnd(download)) << c.name;
    }
}

TEST_F(DownloadTest, ASongAtThreeQuartersOfItsBitrateArrivesWhole)
{
    // Four seconds at 128 kbit/s, served at 12 kB/s with a stall of 1.5 s halfway, against a
    // window of 3 s: the rate floor, not its window, is what the song must stay above.
    const QByteArray mp3 = mp3fixtures::encodeTone({44100, 2, 440.0, 4.0, 128});
    ASSERT_GT(mp3.size(), qsizetype(ASongDownload::kReadyThreshold));
    const auto body = std::make_shared<const std::string>(mp3.constData(), size_t(mp3.size()));
    TestHttpServer server;
    server.get("/song.mp3", [body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body->size(), "audio/mpeg", [body](size_t offset, size_t length, httplib::DataSink& sink) {
            std::this_thread::sleep_for(offset >= body->size() / 2 && offset < body->size() / 2 + 1500 ? 1500ms : 125ms);
            return sink.write(body->data() + offset, std::min<size_t>(1500, length));
        });
    });
    LogCapture log;
    NoticeRecorder r;
    auto download = ASongDownload::create(QString::fromStdString(server.url("/song.mp3")));
    download->setDelegate(&r);
    download->setExpectedDuration(4);
    download->setRateWindowForTesting(3.0);
    download->start();
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }));
    const QString path = pathOf(r);
    EXPECT_EQ(r.notices, QStringList({"path " + path, "ready", "finish"}));
    EXPECT_TRUE(log.startingWith("Connection failed: ").isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), mp3);
    EXPECT_TRUE(waitForThreadEnd(download));
}
