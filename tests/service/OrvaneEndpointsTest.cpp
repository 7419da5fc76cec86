// The service's endpoints from the host settings and the start-up overrides.
#include "OrvaneEndpoints.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Points the user settings at a fresh directory, so no developer's own settings take part.
class OrvaneEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        OrvaneEndpoints::clearOverrides();
    }
    void TearDown() override { OrvaneEndpoints::clearOverrides(); }

    static void store(const char* key, const QString& value)
    {
        QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
        settings.setValue(QLatin1String(key), value);
        settings.sync();
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(OrvaneEndpointsTest, FixedEndpointsOnBothHosts)
{
    EXPECT_FALSE(OrvaneEndpoints::isApiHostConfigured());
    ASSERT_TRUE(OrvaneEndpoints::setApiHost(QStringLiteral("api.example:8080")));
    ASSERT_TRUE(OrvaneEndpoints::setWebHost(QStringLiteral("www.example")));
    EXPECT_TRUE(OrvaneEndpoints::isApiHostConfigured());
    EXPECT_EQ(OrvaneEndpoints::chartListUrl(), QStringLiteral("http://api.example:8080/iphone/playlists/zephrola"));
    EXPECT_EQ(OrvaneEndpoints::settingsUrl(), QStringLiteral("http://api.example:8080/iphone/appinfo?appname=Zephrola"));
    EXPECT_EQ(OrvaneEndpoints::notifyUrl(), QStringLiteral("http://api.example:8080/iphone/notify"));
    EXPECT_EQ(OrvaneEndpoints::defaultImageUrl(), QStringLiteral("http://www.example/images/default_image.gif"));
    EXPECT_EQ(OrvaneEndpoints::webSiteUrl(), QStringLiteral("http://www.example/"));
}

TEST_F(OrvaneEndpointsTest, SettingsApplyUnlessOverridden)
{
    store("service/apiHost", QStringLiteral("stored.example:81"));
    EXPECT_TRUE(OrvaneEndpoints::isApiHostConfigured());
    EXPECT_EQ(OrvaneEndpoints::apiHost(), QStringLiteral("stored.example:81"));
    // Without a web host of its own the pages come from the API host.
    EXPECT_EQ(OrvaneEndpoints::webSiteUrl(), QStringLiteral("http://stored.example:81/"));

    store("service/webHost", QStringLiteral("pages.example"));
    EXPECT_EQ(OrvaneEndpoints::webHost(), QStringLiteral("pages.example"));

    ASSERT_TRUE(OrvaneEndpoints::setApiHost(QStringLiteral("127.0.0.1:9000")));
    EXPECT_EQ(OrvaneEndpoints::chartListUrl(), QStringLiteral("http://127.0.0.1:9000/iphone/playlists/zephrola"));
    EXPECT_EQ(OrvaneEndpoints::webHost(), QStringLiteral("pages.example"));
    // The override lives in this process only.
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    EXPECT_EQ(settings.value(QStringLiteral("service/apiHost")).toString(), QStringLiteral("stored.example:81"));
}

TEST_F(OrvaneEndpointsTest, HostsAreHostAndOptionalPort)
{
    struct Case {
        const char* text;
        const char* stored; // nullptr: refused
    };
    const Case cases[] = {
        {"service.example", "service.example"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {" http://service.example:80/ ", "service.example:80"},
        {"[::1]:8080", "[::1]:8080"},
        {"", nullptr},
        {"service.example/iphone", nullptr},
        {"service.example?x=1", nullptr},
        {"user@service.example", nullptr},
        {"service.example:port", nullptr},
        {"bad host", nullptr},
    };
    for (const Case& c : cases) {
        const QString got = OrvaneEndpoints::normalizedHost(QString::fromUtf8(c.text));
        if (c.stored)
            EXPECT_EQ(got, QString::fromUtf8(c.stored)) << c.text;
        else
            EXPECT_TRUE(got.isNull()) << c.text << " gave " << got.toStdString();
    }
    ASSERT_TRUE(OrvaneEndpoints::setApiHost(QStringLiteral("good.example")));
    EXPECT_FALSE(OrvaneEndpoints::setApiHost(QStringLiteral("bad/host")));
    EXPECT_EQ(OrvaneEndpoints::apiHost(), QStringLiteral("good.example"));
}
