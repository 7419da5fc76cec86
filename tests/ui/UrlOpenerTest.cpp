// URL opening: only allowed schemes reach the desktop, the URL goes on unchanged, a headless run
// opens nothing even without a recorder, and a desktop where nothing opens the URL gets one line.
#include "LogCapture.h"
#include "SpinUntil.h"
#include "UrlOpenRecorder.h"
#include "UrlOpener.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::mailSchemes;
using platform::openURL;
using platform::webSchemes;

TEST(UrlOpener, OpensOnlyTheSchemesTheCallerAllows)
{
    struct Case { const char* url; bool web; bool opens; };
    const Case cases[] = {
        {"http://store.example.com/buy?song=12&a=b", true, true},
        {"https://video.example.com/watch/12", true, true},
        {"HTTP://Store.Example.com/x", true, true},
        {"mailto:?subject=Great%20iPhone/Touch%20App&body=Check%20This%20Out:%0Ahttp://x", false, true},
        {"mailto:someone@example.com", true, false},
        {"http://store.example.com/", false, false},
        {"javascript:alert(1)", true, false},
        {"file:///etc/passwd", true, false},
        {"ftp://example.com/song.mp3", true, false},
        {"sms:12345", false, false},
        {"http:", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        platform::UrlOpenRecorder recorder;
        LogCapture log;
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(openURL(url, c.web ? webSchemes() : mailSchemes()), c.opens);
        if (c.opens) {
            ASSERT_EQ(recorder.urls().size(), 1);
            EXPECT_EQ(recorder.urls()[0], url);
        } else {
            EXPECT_TRUE(recorder.urls().isEmpty());
            EXPECT_EQ(log.startingWith("Refusing to open URL").size(), 1);
        }
    }
}

TEST(UrlOpener, HandsTheUrlOnAsItIs)
{
    platform::UrlOpenRecorder recorder;
    const QString text = QStringLiteral("http://store.example.com/a;b$(x)%60id%60?q='1'&r=\"2\"");
    ASSERT_TRUE(openURL(QUrl(text), webSchemes()));
    ASSERT_EQ(recorder.urls().size(), 1);
    EXPECT_EQ(recorder.urls()[0], QUrl(text));
}

TEST(UrlOpener, HeadlessRunWithoutRecorderOpensNothing)
{
    LogCapture log;
    EXPECT_FALSE(openURL(QUrl("http://www.example.com/"), webSchemes()));
    EXPECT_EQ(log.startingWith("No desktop to open").size(), 1);
}

namespace {

// xdg-open on a desktop of the test's own: no desktop environment it knows, no settings, no
// handlers, and `browser` as the only web browser.
class DesktopWithBrowser {
public:
    explicit DesktopWithBrowser(const QString& browser)
    {
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                 "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            if (qEnvironmentVariableIsSet(name)) saved_.emplace_back(name, qgetenv(name));
            else unset_.push_back(name);
            qunsetenv(name);
        }
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qputenv(name, home_.path().toUtf8());
        qputenv("BROWSER", browser.toUtf8());
    }
    ~DesktopWithBrowser()
    {
        for (const auto& [name, value] : saved_) qputenv(name, value);
        for (const char* name : unset_) qunsetenv(name);
    }
    QString path(const QString& name) const { return home_.filePath(name); }

private:
    QTemporaryDir home_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
    std::vector<const char*> unset_;
};

// Standard error of this process, sent to a file while it lives.
class StandardErrorToFile {
public:
    StandardErrorToFile()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.filePath("stderr").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StandardErrorToFile() { restore(); }
    QString text()
    {
        restore();
        QFile f(file_.filePath("stderr"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void restore()
    {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryDir file_;
    int saved_ = -1;
};

bool xdgOpenInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty(); }

} // namespace

TEST(UrlOpener, WithNoProgramToOpenItOneLineOfOursSaysSoAndTheOpenerStaysQuiet)
{
    if (!xdgOpenInstalled()) GTEST_SKIP() << "xdg-open is not installed (scripts/deps installs xdg-utils)";
    struct Case { const char* url; const char* line; };
    const Case cases[] = {
        {"http://store.example.com/buy?song=12", "No program opens web pages here: http://store.example.com/buy?song=12"},
        {"mailto:?subject=Hello", "No program writes mail here: mailto:?subject=Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        DesktopWithBrowser desktop(QStringLiteral("false"));
        LogCapture log;
        StandardErrorToFile standardError;
        EXPECT_TRUE(platform::openWithDesktopOpener(QUrl(QString::fromUtf8(c.url))));
        EXPECT_TRUE(spinUntil([&] { return log.contains(QString::fromUtf8(c.line)); }, 20000)) << log.lines().join('\n').toStdString();
        const QString written = standardError.text();
        EXPECT_FALSE(written.contains(QStringLiteral("xdg-open"))) << written.toStdString();
        EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(spinUntil([] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }, 20000));
    }
}

TEST(UrlOpener, TheDesktopsBrowserGetsThePage)
{
    if (!xdgOpenInstalled()) GTEST_SKIP() << "xdg-open is not installed (scripts/deps installs xdg-utils)";
    QTemporaryDir dir;
    const QString browser = dir.filePath(QStringLiteral("browser"));
    const QString opened = dir.filePath(QStringLiteral("opened"));
    {
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(opened).toUtf8());
    }
    QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    DesktopWithBrowser desktop(browser);
    LogCapture log;
    const QString text = QStringLiteral("http://video.example.com/watch?v=12&t=3");
    EXPECT_TRUE(platform::openWithDesktopOpener(QUrl(text)));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(opened).size() > 0; }, 20000));
    QFile page(opened);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(page.readAll()), text);
    // The opener has ended by itself once nothing runs any more.
    ASSERT_TRUE(spinUntil([] { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }, 20000));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}
