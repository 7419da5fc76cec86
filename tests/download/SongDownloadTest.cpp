// The song download against a loopback server: the ready threshold, the order of the notices,
// stopping, failures, file names, write failures and that the song goes to disk as it arrives.
#include "DownloadTestSupport.h"
#include "LogCapture.h"
#include "SilentEndpoint.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// A server handler waits here until the test lets it go on (or a generous time-out passes).
class Gate {
public:
    // Sets the flag under the lock and wakes the waiters after releasing it. The gate never closes
    // again, so a handler that arrives later passes without waiting.
    void open()
    {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns true once the gate is open, even if open() ran before this call, because the
    // predicate is checked before sleeping. After 30 seconds still shut it returns false, which
    // serveBody takes as an order to break the connection off, so a failed test cannot hold a
    // server thread for ever.
    bool wait()
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, 30s, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Builds n predictable bytes in the range seed to seed + 22. With 'a' the first three are 'a', 'n'
// and 'd'. The i / 509 term shifts the 23-byte pattern by one every 509 bytes, so a lost or
// repeated block shows up in a comparison. Bodies seeded 'a' and 'A' have no byte in common.
std::shared_ptr<const std::string> songBody(size_t n, char seed = 'a')
{
    auto s = std::make_shared<std::string>(n, '\0');
    for (size_t i = 0; i < n; ++i) (*s)[i] = static_cast<char>(seed + (i * 13 + i / 509) % 23);
    return s;
}

// Serves `body` with its length announced, 8 KiB at a time. `beforePiece(offset)` runs before
// each piece; false breaks the connection off there. `clientGone` is set when a write fails.
void serveBody(TestHttpServer& server, const std::string& path, std::shared_ptr<const std::string> body,
               std::function<bool(size_t)> beforePiece = {}, std::atomic<bool>* clientGone = nullptr,
               size_t piece = 8192)
{
    // The handler copies the body pointer and the callback, so both outlive this call. What the
    // callback itself captured by reference is not copied: the tests declare those gates and flags
    // before the server, so that they are destroyed after it.
    server.get(path, [=](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body->size(), "audio/mpeg",
                                 [=](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (beforePiece && !beforePiece(offset)) return false;
                                     // Offsets advance by whole pieces, and only the last may be
                                     // shorter. A callback that compares the offset for equality
                                     // therefore needs a multiple of the piece size: 57344 is 7
                                     // pieces of 8192, 65536 is 8 and 98304 is 12. Any other value
                                     // would never match.
                                     const bool ok = sink.write(body->data() + offset, std::min(piece, length));
                                     if (!ok && clientGone) *clientGone = true;
                                     return ok;
                                 });
    });
}

// A file that cannot be opened reads as empty, so comparing it with a non-empty body fails the
// test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the first path notice without its five-character prefix, or a null string while none has
// come. Callers poll with it before the path is known.
QString pathOf(const NoticeRecorder& r)
{
    for (const QString& n : r.notices)
        if (n.startsWith("path ")) return n.mid(5);
    return QString();
}

} // namespace

TEST_F(DownloadTest, ReadyOnlyPastTheThresholdTooSmallOtherwise)
{
    // The two sizes straddle the threshold by one byte: exactly 57344 bytes is still too small,
    // and 57345 is enough.
    for (const size_t size : {size_t(57344), size_t(57345)}) {
        auto body = songBody(size);
        Gate gate;
        TestHttpServer server;
        // Only the larger body reaches the gate. The smaller one ends at 57344, so no piece is
        // ever asked for at that offset; the larger one has a single byte left, held back until
        // the test has checked that 57344 bytes do not count as ready.
        serveBody(server, "/song.mp3", body, [&](size_t offset) { return offset != 57344 || gate.wait(); });
        LogCapture log;
        NoticeRecorder r;
        auto download = startDownload(server.url("/song.mp3"), r);
        if (size > 57344) {
            // Held at the threshold: everything queued with the chunks so far has been delivered
            // once the file holds them, and none of it may be the ready notice.
            ASSERT_TRUE(spinUntil([&] { return fileSize(pathOf(r)) == 57344; }));
            QCoreApplication::processEvents();
            EXPECT_FALSE(r.has("ready"));
            gate.open();
        }
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << size;
        const QString path = pathOf(r);
        if (size > 57344) {
            EXPECT_EQ(r.notices, QStringList({"path " + path, "ready", "finish"}));
            EXPECT_EQ(r.bytesAtReady, 57345u);
        } else {
            EXPECT_EQ(r.notices, QStringList({"path " + path, "error " + path}));
        }
        EXPECT_EQ(log.count("Too Small File...probably an error return!...attempt to kick over the system"),
                  size > 57344 ? 0 : 1);
        EXPECT_EQ(readFile(path).toStdString(), *body);
        EXPECT_EQ(download->bytesReceived(), size);
        EXPECT_EQ(download->filePath(), path);
        EXPECT_FALSE(r.offMainThread);
        // No stop() comes before this, unlike the failed downloads of the next test, whose threads
        // stay until they are told to stop.
        EXPECT_TRUE(waitForThreadEnd(download)) << "a completed download ends its thread by itself";
    }
}

TEST_F(DownloadTest, AFailureIsReportedAndTheThreadWaitsForStop)
{
    struct Case {
        const char* name;
        size_t cutAt; // 0: no answer begins
        bool ready;
        bool silentBehindRedirect; // else, with no answer, nothing listens
    };
    const Case cases[] = {{"refused", 0, false, false},
                          {"cut early", 16384, false, false},
                          {"cut late", 98304, true, false},
                          {"a redirect to a server that never answers", 0, false, true}};
    constexpr double kIdle = 1.0;
    const ScopedSongIdleTimeout idle(kIdle);
    for (const Case& c : cases) {
        TestHttpServer server;
        SilentEndpoint silent;
        // Pieces starting below cutAt are served and the next one breaks the connection, so
        // exactly cutAt bytes go out of the 400000 announced. 16384 bytes stay under the ready
        // threshold and 98304 pass it, which is why only the late cut expects a ready notice.
        serveBody(server, "/song.mp3", songBody(400000), [&](size_t offset) { return offset < c.cutAt; });
        server.get("/moved.mp3", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(silent.url("/song.mp3"), 302);
        });
        const std::string url = c.cutAt                  ? server.url("/song.mp3")
                                : c.silentBehindRedirect ? server.url("/moved.mp3")
                                                         : "http://127.0.0.1:" + std::to_string(TestHttpServer::unusedPort()) + "/x.mp3";
        LogCapture log;
        NoticeRecorder r;
        auto download = startDownload(url, r);
        ASSERT_TRUE(spinUntil([&] { return r.ended(); })) << c.name;
        const QString path = pathOf(r);
        QStringList expected;
        if (c.cutAt) expected << "path " + path;
        if (c.ready) expected << "ready";
        // Without an answer no file was made, so the error carries a null path and no path notice
        // comes before it.
        expected << "error " + (c.cutAt ? path : QStringLiteral("(null)"));
        EXPECT_EQ(r.notices, expected) << c.name;
        ASSERT_EQ(log.startingWith("Connection failed: ").size(), 1) << c.name;
        EXPECT_GT(log.startingWith("Connection failed: ").front().size(), QString("Connection failed: ").size());
        if (c.silentBehindRedirect) {
            // The message names the port of the server first asked, not that of the silent
            // endpoint the redirect led to.
            EXPECT_EQ(log.startingWith("Connection failed: ").front(),
                      QStringLiteral("Connection failed: No answer headers for %1 seconds (127.0.0.1:%2)").arg(kIdle).arg(server.port()));
        }
        if (c.cutAt) {
            EXPECT_EQ(fileSize(path), c.cutAt) << c.name;
        }

        // The owner lets go; the thread still holds the download two slices later, until stop().
        std::weak_ptr<ASongDownload> weak = download;
        download.reset();
        platform::runLoopFor(2.2);
        // Locking the weak reference succeeds only if someone else still owns the download. The
        // test gave up its own share, so success means the thread is holding on.
        std::shared_ptr<ASongDownload> again = weak.lock();
        ASSERT_TRUE(again) << c.name;
        EXPECT_FALSE(again->threadHasEnded()) << c.name;
        QElapsedTimer sinceStop;
        sinceStop.start();
        again->stop();
        EXPECT_TRUE(spinUntil([&] { return again->threadHasEnded(); }, 5000)) << c.name;
        // This drops the test's regained reference too; while it is held, the weak reference
        // inside the helper could not expire.
        ASSERT_TRUE(waitForThreadEnd(again)) << c.name;
        EXPECT_LT(sinceStop.elapsed(), 5000) << c.name << ": the thread ends within a slice of stop()";
        EXPECT_EQ(r.notices, expected) << c.name;
    }
}

TEST_F(DownloadTest, AStopBeforeTheAnswerLeavesNoFileAndNoNotice)
{
    // The first round stops right after start(), whether or not a request has gone out. The second
    // waits until the request has reached the server, so the stop falls while the answer is being
    // held back.
    for (const bool waitForRequest : {false, true}) {
        Gate gate;
        auto body = songBody(100000);
        TestHttpServer server;
        server.get("/song.mp3", [&](const httplib::Request&, httplib::Response& res) {
            gate.wait();
            res.set_content(*body, "audio/mpeg");
        });
        NoticeRecorder r;
        auto download = startDownload(server.url("/song.mp3"), r);
        if (waitForRequest) {
            ASSERT_TRUE(server.waitForRequests("/song.mp3", 1, 30s));
        }
        download->stop();
        // Opened only after stop(), so an answer can come no earlier than the stop. It also frees
        // a waiting handler, which would otherwise sit out its 30 seconds.
        gate.open();
        ASSERT_TRUE(waitForThreadEnd(download));
        // Delivers whatever is still queued for the main thread, so that an empty list means
        // nothing was sent rather than nothing had arrived yet.
        QCoreApplication::processEvents();
        EXPECT_TRUE(r.notices.isEmpty()) << waitForRequest;
        EXPECT_TRUE(QDir(privateDir()).entryList(QDir::Files).isEmpty()) << waitForRequest;
    }
}

TEST_F(DownloadTest, AStopAfterReadyKeepsThePartialFileAndSendsNothingMore)
{
    Gate gate;
    TestHttpServer server;
    // The gate at 98304 lies past the ready threshold but far short of the million bytes, so the
    // transfer cannot finish before the test stops it.
    serveBody(server, "/song.mp3", songBody(1000000), [&](size_t offset) { return offset != 98304 || gate.wait(); });
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    ASSERT_TRUE(spinUntil([&] { return r.has("ready"); }));
    download->stop();
    const std::uint64_t received = download->bytesReceived();
    const QString path = pathOf(r);
    // Every chunk that was counted is on disk whole: none is cut short by the close.
    EXPECT_EQ(fileSize(path), received);
    gate.open();
    ASSERT_TRUE(waitForThreadEnd(download));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.notices, QStringList({"path " + path, "ready"}));
    EXPECT_EQ(fileSize(path), received);
    EXPECT_GT(received, ASongDownload::kReadyThreshold);
}

TEST_F(DownloadTest, AnswersWithinOneSecondShareTheNameAndTheLaterOneWritesFromTheStart)
{
    TestHttpServer server;
    // The first song is the longer one. If the second were written over it without truncation,
    // 40000 bytes of the first would remain at the end; if it were appended, they would stand at
    // the start. The comparison below catches both.
    auto first = songBody(100000, 'a');
    auto second = songBody(60000, 'A');
    serveBody(server, "/first.mp3", first);
    serveBody(server, "/second.mp3", second);
    const QRegularExpression name("^(-?\\d+)\\.mp3$");
    bool sameSecondSeen = false;
    // The two answers fall into one second nearly always; a second boundary between them only
    // calls for another try.
    for (int attempt = 0; attempt < 5 && !sameSecondSeen; ++attempt) {
        NoticeRecorder a, b;
        auto one = startDownload(server.url("/first.mp3"), a);
        ASSERT_TRUE(spinUntil([&] { return a.ended(); }));
        auto two = startDownload(server.url("/second.mp3"), b);
        ASSERT_TRUE(spinUntil([&] { return b.ended(); }));
        ASSERT_TRUE(b.has("finish"));
        const QFileInfo info(pathOf(b));
        EXPECT_EQ(info.absolutePath(), privateDir());
        const auto match = name.match(info.fileName());
        ASSERT_TRUE(match.hasMatch()) << info.fileName().toStdString();
        // File names are whole seconds counted from a point 978307200 seconds after the Unix
        // epoch. The tolerance of 3 covers the dropped fraction and the time between naming the
        // file and this check.
        const double now = (QDateTime::currentMSecsSinceEpoch() - 978307200000LL) / 1000.0;
        EXPECT_NEAR(match.captured(1).toDouble(), now, 3.0);
        if (pathOf(a) == pathOf(b)) {
            sameSecondSeen = true;
            EXPECT_EQ(readFile(pathOf(b)).toStdString(), *second);
        }
        ASSERT_TRUE(waitForThreadEnd(one));
        ASSERT_TRUE(waitForThreadEnd(two));
    }
    EXPECT_TRUE(sameSecondSeen);
}

TEST_F(DownloadTest, AnOwnerAndDelegateThatGoAwayDoNotEndTheTransfer)
{
    auto body = songBody(2000000);
    Gate gate;
    TestHttpServer server;
    // Holding the transfer at 65536 bytes guarantees that it is unfinished when the recorder and
    // the owner's reference go away.
    serveBody(server, "/song.mp3", body, [&](size_t offset) { return offset != 65536 || gate.wait(); });
    auto recorder = std::make_unique<NoticeRecorder>();
    auto download = startDownload(server.url("/song.mp3"), *recorder);
    ASSERT_TRUE(spinUntil([&] { return recorder->has("path"); }));
    const QString path = pathOf(*recorder);
    recorder.reset(); // notices still to come have no one to go to
    std::weak_ptr<ASongDownload> weak = download;
    download.reset();
    gate.open();
    // Nobody calls stop() here, so the reference expires only when the thread finishes the
    // transfer and lets go by itself. The file is compared after that, when it must be whole.
    ASSERT_TRUE(spinUntil([&] { return weak.expired(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(readFile(path).toStdString(), *body);
}

TEST_F(DownloadTest, AFileThatCannotBeWrittenEndsTheDownloadWithAnError)
{
    std::atomic<bool> clientGone{false};
    TestHttpServer server;
    serveBody(server, "/song.mp3", songBody(8 * 1024 * 1024), {}, &clientGone, 64 * 1024);

    // A file size limit is a write that really fails (EFBIG), as a full disk would, without
    // privileges; the signal it raises is ignored so the write just returns the error.
    constexpr rlim_t kLimit = 256 * 1024;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, which makes the restore below possible.
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    LogCapture log;
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    // The result is kept rather than asserted at once, because a failing ASSERT returns from the
    // test. The limit and the signal handling belong to the whole process and must be restored
    // first, or later tests would inherit them.
    const bool ended = spinUntil([&] { return r.ended(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_TRUE(ended);
    const QString path = pathOf(r);
    EXPECT_EQ(r.notices, QStringList({"path " + path, "ready", "error " + path}));
    ASSERT_EQ(log.startingWith("Could not write " + path + ": ").size(), 1);
    EXPECT_LE(fileSize(path), static_cast<qint64>(kLimit));
    // The body is 32 times the size limit, so the server still has pieces to send when the write
    // fails. Its own write fails only once the client has closed the connection.
    EXPECT_TRUE(spinUntil([&] { return clientGone.load(); })) << "the transfer is cancelled";
    EXPECT_TRUE(waitForThreadEnd(download));
}

TEST_F(DownloadTest, TheSongGoesToDiskAsItArrives)
{
    // The server sends no further than this ahead of what is on disk. Socket buffers and the
    // connection's bounded read buffer fit well inside it; a song kept in memory does not.
    constexpr size_t kWindow = 24 * 1024 * 1024;
    constexpr size_t kSize = 96 * 1024 * 1024;
    // Guards the path, which the main thread sets and the server's handler reads from another
    // thread.
    std::mutex pathMutex;
    QString path;
    std::atomic<bool> outran{false};
    TestHttpServer server;
    serveBody(
        server, "/song.mp3", std::make_shared<const std::string>(kSize, 'm'),
        [&](size_t offset) {
            // The first 24 MiB go out unchecked, which leaves time for the path notice to arrive.
            // After that a piece at 30 MiB, for example, waits until the file holds at least 6
            // MiB.
            if (offset < kWindow) return true;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 30000) {
                QString p;
                {
                    // The path is copied so that the lock is not held during the file check and
                    // the sleep; the main thread needs it to publish the path.
                    std::lock_guard lock(pathMutex);
                    p = path;
                }
                struct stat st {};
                if (!p.isEmpty() && ::stat(QFile::encodeName(p).constData(), &st) == 0
                    && static_cast<size_t>(st.st_size) + kWindow >= offset)
                    return true;
                std::this_thread::sleep_for(2ms);
            }
            // Thirty seconds without the file catching up counts as a song not reaching the disk.
            // The flag tells this apart from other failures, since breaking off also ends the
            // download with an error.
            outran = true;
            return false;
        },
        nullptr, 256 * 1024);
    NoticeRecorder r;
    auto download = startDownload(server.url("/song.mp3"), r);
    // The path is published from inside the polling condition, on the main thread, where the
    // recorder's list is also filled. The handler never touches the recorder itself.
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(pathMutex);
        path = pathOf(r);
        return !path.isEmpty();
    }));
    ASSERT_TRUE(spinUntil([&] { return r.ended(); }, 120000));
    EXPECT_FALSE(outran.load());
    EXPECT_EQ(r.notices.last(), "finish");
    EXPECT_EQ(fileSize(path), static_cast<qint64>(kSize));
    EXPECT_TRUE(waitForThreadEnd(download));
}
