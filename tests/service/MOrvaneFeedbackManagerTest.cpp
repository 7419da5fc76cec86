// The usage reporter against loopback servers: the exact form of each kind of report on the
// wire, the identity tail and its escaping, and how each report's wait ends.
// ctest runs each case in a process of its own, so each builds the single manager afresh.
#include "Bundle.h"
#include "Device.h"
#include "LogCapture.h"
#include "MOrvaneFeedbackManager.h"
#include "OrvaneEndpoints.h"
#include "RawHttpRecorder.h"
#include "SeamlessListening.h"
#include "ServiceAnswers.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <type_traits>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

MOrvaneFeedbackManager& reporter() { return *MOrvaneFeedbackManager::sharedInstance(); }

// What the device and bundle below give, escaped as query values.
const std::string kTail = "app=Zephrola&duid=0f1e2d3c&model=Desk%20Top&os=6.4.2&name=Jo%27s%20Phone%20%26%20Co%3D1";

// The identity must be in place before the manager is first made: it is read only once.
class IdentityEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        platform::Bundle::setInfoDictionaryForTesting(QMap<QString, QString>{{"CFBundleName", "Zephrola"}});
        platform::Device::setOverrides(deviceOverrides());
    }
    static platform::DeviceOverrides deviceOverrides()
    {
        platform::DeviceOverrides o;
        o.uniqueIdentifier = QStringLiteral("0f1e2d3c");
        o.model = QStringLiteral("Desk Top");
        o.systemVersion = QStringLiteral("6.4.2");
        o.name = QStringLiteral("Jo's Phone & Co=1");
        return o;
    }
};
const auto* const kIdentity = ::testing::AddGlobalTestEnvironment(new IdentityEnvironment);

bool waitForLine(const LogCapture& log, const QString& prefix, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (!log.startingWith(prefix).isEmpty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !log.startingWith(prefix).isEmpty();
}

// The count of the "request %i done: %@" line for `url`, or a value below -1 when none came.
int doneCount(const LogCapture& log, const QString& url)
{
    for (const QString& line : log.startingWith(QStringLiteral("request ")))
        if (line.endsWith(QStringLiteral(" done: ") + url))
            return line.section(QLatin1Char(' '), 1, 1).toInt();
    return -100;
}

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override { OrvaneEndpoints::setApiHost(QStringLiteral("127.0.0.1:%1").arg(server.port())); }
    void TearDown() override
    {
        OrvaneEndpoints::clearOverrides();
        reporter().setRequestTimeoutForTesting(30.0);
        reporter().setWaitCountForTesting(30);
    }
    TestHttpServer server;
    StallGate gate;
    LogCapture log;
};

} // namespace

static_assert(!std::is_default_constructible_v<MOrvaneFeedbackManager>);
static_assert(!std::is_copy_constructible_v<MOrvaneFeedbackManager>);

TEST_F(FeedbackTest, StartupNotification)
{
    server.serve("/iphone/notify", "ok", 200, "text/plain");
    reporter().addGeneralFeedback(QStringLiteral("ApplicationStartup"));
    ASSERT_TRUE(server.waitForRequests("/iphone/notify", 1, std::chrono::seconds(20)));
    EXPECT_EQ(server.received()[0].target, "/iphone/notify?ApplicationStartup&" + kTail);

    const QString url = qs(server.url("/iphone/notify?ApplicationStartup&" + kTail));
    ASSERT_TRUE(waitForLine(log, QStringLiteral("request ")));
    EXPECT_EQ(log.startingWith(QStringLiteral("request ")), QStringList{QStringLiteral("request 30 done: ") + url});
}

TEST_F(FeedbackTest, EventsAndSongFeedback)
{
    // A callback that already has a query still gets "?app=": the scripted server refuses such
    // a target, so the bare recorder reads it.
    RawHttpRecorder recorder;
    server.serve("/cb/finished", "ok", 200, "text/plain");
    server.serve("/feedback", "ignored", 404, "text/html");
    reporter().addEvent(qs(recorder.baseUrl() + "/cb/started?id=7"));
    reporter().addEvent(qs(server.url("/cb/finished")));
    reporter().addSongFeedback(qs(server.url("/feedback?song=101")));

    ASSERT_TRUE(recorder.waitForRequests(1, std::chrono::seconds(20)));
    EXPECT_EQ(recorder.requestLines()[0], "GET /cb/started?id=7?" + kTail + " HTTP/1.1");
    ASSERT_TRUE(server.waitForRequests("/cb/finished", 1, std::chrono::seconds(20)));
    ASSERT_TRUE(server.waitForRequests("/feedback", 1, std::chrono::seconds(20)));
    std::set<std::string> targets;
    for (const auto& r : server.received()) targets.insert(r.target);
    EXPECT_EQ(targets, (std::set<std::string>{"/cb/finished?" + kTail, "/feedback?song=101&" + kTail}));
}

TEST_F(FeedbackTest, NothingIsQueuedForNone)
{
    server.serve("/iphone/notify", "ok", 200, "text/plain");
    reporter().addEvent(QString());
    reporter().addSongFeedback(QString());
    reporter().addGeneralFeedback(QString());
    // A report queued after them arrives alone, and its line is the only one written.
    reporter().addGeneralFeedback(QStringLiteral("Marker"));
    ASSERT_TRUE(waitForLine(log, QStringLiteral("request ")));
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
}

TEST_F(FeedbackTest, EachWaitEndsWithItsOwnRequest)
{
    // A stalled report ends in its request's time-out, not when a quick one beside it ends.
    reporter().setRequestTimeoutForTesting(3.5);
    server.get("/cb/stalled", [this](const httplib::Request&, httplib::Response& res) {
        gate.hold();
        res.set_content("late", "text/plain");
    });
    server.serve("/cb/quick", "ok", 200, "text/plain");
    const QString stalled = reporter().eventUrl(qs(server.url("/cb/stalled")));
    const QString quick = reporter().eventUrl(qs(server.url("/cb/quick")));
    reporter().addEvent(qs(server.url("/cb/stalled")));
    ASSERT_TRUE(server.waitForRequests("/cb/stalled", 1, std::chrono::seconds(20)));
    reporter().addEvent(qs(server.url("/cb/quick")));

    for (int i = 0; i < 2000 && doneCount(log, stalled) < -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(doneCount(log, quick), 30);
    // Ended by the 3.5 s time-out: in the fourth slice, or a little later on a loaded machine.
    const int count = doneCount(log, stalled);
    EXPECT_LE(count, 27);
    EXPECT_GE(count, 20);
}

TEST_F(FeedbackTest, WaitRunsOut)
{
    reporter().setWaitCountForTesting(2);
    server.get("/cb/stalled", [this](const httplib::Request&, httplib::Response& res) {
        gate.hold();
        res.set_content("late", "text/plain");
    });
    reporter().addEvent(qs(server.url("/cb/stalled")));
    ASSERT_TRUE(waitForLine(log, QStringLiteral("request ")));
    EXPECT_EQ(log.startingWith(QStringLiteral("request ")),
              QStringList{QStringLiteral("request -1 done: ") + reporter().eventUrl(qs(server.url("/cb/stalled")))});
}

TEST_F(FeedbackTest, InSeamlessListeningEventsReachTheServiceInTheOrderTheyWereAdded)
{
    // A song's end and the next one's start are added a moment apart; the end's answer is slow.
    // Each event goes once the one before it has been answered, and its line says it ended in
    // its first slice, as that one did.
    SeamlessListening::setEnabled(true);
    std::mutex mutex;
    std::vector<std::string> arrived;
    server.get("/cb/(\\w+)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            arrived.push_back(req.matches[1]);
        }
        if (req.matches[1] == "finished") std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.set_content("ok", "text/plain");
    });
    const std::vector<std::string> events{"finished", "started", "thirty"};
    for (const std::string& e : events) reporter().addEvent(qs(server.url("/cb/" + e)));
    EXPECT_TRUE(reporter().waitForReports(20000));
    SeamlessListening::setEnabled(false);
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, events);
    for (const std::string& e : events)
        EXPECT_EQ(doneCount(log, reporter().eventUrl(qs(server.url("/cb/" + e)))), 30) << e;
}

TEST_F(FeedbackTest, UnsendableUrlsAreLoggedAndDropped)
{
    const QString callback = qs(server.url("/cb/with space"));
    reporter().addEvent(callback);
    ASSERT_TRUE(waitForLine(log, QStringLiteral("Exception calling web service: ")));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Exception calling web service: ") + reporter().eventUrl(callback)
                                       + QStringLiteral(" The URL is not valid")});
    EXPECT_TRUE(server.received().empty());
}

TEST(FeedbackIdentity, TailFromBundleAndDevice)
{
    EXPECT_EQ(MOrvaneFeedbackManager::buildIdentityTail(), qs(kTail.substr(4)));
    // Without bundle information the application's place holds "unknownApp".
    platform::Bundle::setInfoDictionaryForTesting(std::nullopt);
    EXPECT_EQ(MOrvaneFeedbackManager::buildIdentityTail(),
              QStringLiteral("unknownApp&duid=0f1e2d3c&model=Desk%20Top&os=6.4.2&name=Jo%27s%20Phone%20%26%20Co%3D1"));
    platform::Bundle::setInfoDictionaryForTesting(QMap<QString, QString>{{"CFBundleName", "Zephrola"}});

    // The tail is taken once: a later change of the device's name is not reported.
    const QString before = reporter().appName();
    auto renamed = IdentityEnvironment::deviceOverrides();
    renamed.name = QStringLiteral("Renamed");
    platform::Device::setOverrides(renamed);
    EXPECT_EQ(reporter().appName(), before);
    EXPECT_NE(MOrvaneFeedbackManager::buildIdentityTail(), before);
    platform::Device::setOverrides(IdentityEnvironment::deviceOverrides());
}
