// URL opening: only allowed schemes reach the desktop, the URL goes on unchanged, and a headless
// run opens nothing even without a recorder.
#include "LogCapture.h"
#include "UrlOpenRecorder.h"
#include "UrlOpener.h"

#include <gtest/gtest.h>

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
