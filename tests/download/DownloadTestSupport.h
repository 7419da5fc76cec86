// What the download tests share: a temporary directory of their own for each test, a delegate
// that records the notices in order, and waiting on the main loop.
#pragma once

#include "SpinUntil.h"

#include "ASongDownload.h"
#include "RunLoop.h"
#include "TemporaryDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>


// Records each notice as "path <p>", "ready", "finish" or "error <p>", and checks that every
// one comes on the main thread.
class NoticeRecorder : public QObject, public ASongDownloadDelegate {
public:
    QStringList notices;
    std::uint64_t bytesAtReady = 0;
    bool offMainThread = false;

    void songDownloadHasFilePath(const QString& path) override { record("path " + path); }
    void songDownloadIsReadyToPlay(ASongDownload* download) override
    {
        bytesAtReady = download->bytesReceived();
        record("ready");
    }
    void songDownloadDidFinish(ASongDownload*) override { record("finish"); }
    void songDownloadError(const QString& pathOrNull) override
    {
        record("error " + (pathOrNull.isNull() ? QStringLiteral("(null)") : pathOrNull));
    }
    bool has(const QString& prefix) const
    {
        for (const QString& n : notices)
            if (n.startsWith(prefix)) return true;
        return false;
    }
    bool ended() const { return has("finish") || has("error"); }

private:
    void record(const QString& notice)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
        notices << notice;
    }
};

// A short idle limit for the downloads a test starts, the default again when it ends.
struct ScopedSongIdleTimeout {
    explicit ScopedSongIdleTimeout(double seconds) { ASongDownload::setIdleTimeoutForTesting(seconds); }
    ~ScopedSongIdleTimeout() { ASongDownload::setIdleTimeoutForTesting(0); }
    ScopedSongIdleTimeout(const ScopedSongIdleTimeout&) = delete;
    ScopedSongIdleTimeout& operator=(const ScopedSongIdleTimeout&) = delete;
};

// Points TMPDIR at a fresh directory for the test, so parallel test processes never share the
// private temporary directory (or its one-second file names).
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedTmpDir_ = qgetenv("TMPDIR");
        hadTmpDir_ = qEnvironmentVariableIsSet("TMPDIR");
        base_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(base_->isValid());
        qputenv("TMPDIR", base_->path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (hadTmpDir_) qputenv("TMPDIR", savedTmpDir_);
        else qunsetenv("TMPDIR");
        // Thread objects of ended downloads are deleted by the main loop.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString base() const { return base_->path(); }
    QString privateDir() const { return platform::temporaryDirectory(); }

    // Starts a download of `url` reporting to `recorder`; the test keeps a weak reference only
    // when it passes `keep` false.
    std::shared_ptr<ASongDownload> startDownload(const std::string& url, NoticeRecorder& recorder)
    {
        auto download = ASongDownload::create(QString::fromStdString(url));
        download->setDelegate(&recorder);
        download->start();
        return download;
    }

    // Lets go of the download and waits until its thread has let go of it too.
    static bool waitForThreadEnd(std::shared_ptr<ASongDownload>& download, int timeoutMs = 30000)
    {
        std::weak_ptr<ASongDownload> weak = download;
        download.reset();
        const bool ended = spinUntil([&] { return weak.expired(); }, timeoutMs);
        QCoreApplication::processEvents();
        return ended;
    }

    static qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

private:
    std::unique_ptr<QTemporaryDir> base_;
    QByteArray savedTmpDir_;
    bool hadTmpDir_ = false;
};
