// The player honours http_proxy, https_proxy and no_proxy: the exempt rules on their own, the
// proxy Qt picks with them installed, and real requests through a forwarding proxy on loopback.
//
// Qt never proxies "localhost" or a loopback address, so a request to 127.0.0.1 cannot show
// whether a proxy was used. The requests here go to this machine's own host name instead (which
// resolves to one of its addresses, loopback or not) and to a server listening on that address.
#include "ForwardingProxy.h"
#include "HttpConnection.h"
#include "NetworkProxy.h"

#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QUrl>
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <optional>

namespace {

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                       "NO_PROXY", "all_proxy", "ALL_PROXY"};

// Starts each test with no proxy variable set and gives the process its variables and Qt's
// default proxy choice back afterwards.
class ProxyEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kProxyVariables) {
            if (qEnvironmentVariableIsSet(name)) saved_[name] = qgetenv(name);
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const char* name : kProxyVariables) qunsetenv(name);
        for (const auto& [name, value] : saved_) qputenv(name.c_str(), value);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    }
    static void set(const char* name, const std::string& value)
    {
        if (value.empty()) qunsetenv(name);
        else qputenv(name, QByteArray::fromStdString(value));
    }

private:
    std::map<std::string, QByteArray> saved_;
};

// This machine's host name, when it resolves to an IPv4 address that is not reached as
// "localhost" (which Qt would never proxy).
struct LocalName {
    std::string host;
    std::string address;
};

std::optional<LocalName> localName()
{
    const QString host = QHostInfo::localHostName();
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.startsWith(QLatin1String("localhost."), Qt::CaseInsensitive))
        return std::nullopt;
    for (const QHostAddress& a : QHostInfo::fromName(host).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return LocalName{host.toStdString(), a.toString().toStdString()};
    return std::nullopt;
}

// A server on the host name's address that answers every GET with its own path.
class NamedServer {
public:
    explicit NamedServer(const LocalName& name) : host_(name.host)
    {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ++received_;
            response.set_content("served " + request.path, "text/plain");
        });
        port_ = server_.bind_to_any_port(name.address);
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~NamedServer()
    {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
    int received() const { return received_; }

private:
    std::string host_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<int> received_{0};
};

// The proxy Qt's lookup gives for `url`: "host:port", or "direct".
std::string chosenProxy(const std::string& url)
{
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString::fromStdString(url))));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy) return "direct";
    return proxies.first().hostName().toStdString() + ":" + std::to_string(proxies.first().port());
}

} // namespace

TEST(NoProxyRules, ReadLikeCommandLineTools)
{
    struct Case {
        const char* noProxy;
        const char* host;
        int port;
        bool exempt;
    };
    const Case cases[] = {
        {"", "orvane.example", 80, false},
        {"*", "orvane.example", 80, true},
        {"orvane.example", "orvane.example", 80, true},
        {"orvane.example", "api.orvane.example", 80, true},  // a domain covers the hosts under it
        {"orvane.example", "myorvane.example", 80, false},   // but only at a dot
        {"orvane.example", "orvane.example.net", 80, false},
        {".orvane.example", "orvane.example", 80, true},
        {"*.orvane.example", "api.orvane.example", 80, true},
        {"ORVANE.Example", "api.orvane.EXAMPLE.", 80, true},  // case and a trailing dot do not matter
        {"other.example, orvane.example", "orvane.example", 80, true},
        {"other.example orvane.example", "orvane.example", 80, true},
        {"orvane.example:8080", "orvane.example", 8080, true},
        {"orvane.example:8080", "orvane.example", 80, false},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "11.1.2.3", 80, false},
        {"192.0.2.7", "192.0.2.7", 80, true},
        {"192.0.2.7:81", "192.0.2.7", 80, false},
        {"fd00::/8", "fd00::5", 80, true},
        {"fd00::/8", "[fd00::5]", 80, true},
        {"[fd00::5]:8080", "fd00::5", 8080, true},
        {"fd00::5", "fd00::6", 80, false},
        {"10.0.0.0/8", "ten.example", 80, false},       // names are never looked up
        {"orvane.example", "192.0.2.7", 80, false},
        {"not/a/network, , .", "orvane.example", 80, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isExemptFromProxy(QString::fromUtf8(c.noProxy), QString::fromUtf8(c.host), c.port), c.exempt)
            << "no_proxy=\"" << c.noProxy << "\" host " << c.host << " port " << c.port;
}

TEST_F(ProxyEnvironment, QtLookupFollowsTheVariables)
{
    struct Case {
        const char* noProxy;
        const char* url;
        const char* chosen;
    };
    const Case cases[] = {
        {"", "http://api.orvane.example/charts", "127.0.0.1:3128"},
        {"", "https://api.orvane.example/charts", "127.0.0.1:3129"},
        {"", "http://127.0.0.1:8080/charts", "direct"},  // Qt's own rule, whatever the variables say
        {"", "http://localhost:8080/charts", "direct"},
        {"orvane.example", "http://api.orvane.example/charts", "direct"},
        {"orvane.example", "https://orvane.example/charts", "direct"},
        {"orvane.example:8080", "http://api.orvane.example:8080/charts", "direct"},
        {"orvane.example:8080", "http://api.orvane.example/charts", "127.0.0.1:3128"},
        {"*", "http://api.orvane.example/charts", "direct"},
        {"10.0.0.0/8", "http://10.1.2.3/charts", "direct"},
    };
    set("http_proxy", "http://127.0.0.1:3128");
    set("https_proxy", "http://127.0.0.1:3129");
    for (const Case& c : cases) {
        set("no_proxy", c.noProxy);
        platform::useSystemProxySettings();
        EXPECT_EQ(chosenProxy(c.url), c.chosen) << "no_proxy=\"" << c.noProxy << "\" " << c.url;
    }

    // NO_PROXY stands in when no_proxy is not set.
    set("no_proxy", "");
    set("NO_PROXY", "orvane.example");
    platform::useSystemProxySettings();
    EXPECT_EQ(chosenProxy("http://api.orvane.example/charts"), "direct");
}

TEST_F(ProxyEnvironment, RequestsGoThroughTheProxyUnlessNoProxyNamesTheHost)
{
    const std::optional<LocalName> name = localName();
    if (!name) GTEST_SKIP() << "this machine's host name does not resolve to an IPv4 address other than localhost's";
    NamedServer server(*name);
    if (!server.listening()) GTEST_SKIP() << "cannot listen on " << name->address << " (" << name->host << ")";

    struct Case {
        std::string noProxy;
        bool proxied;
    };
    const std::string port = std::to_string(server.port());
    const Case cases[] = {
        {"", true},
        {name->host, false},
        {"other.example, " + name->host, false},
        {name->host + ":" + port, false},
        {name->host + ":1", true},
        {"*", false},
    };
    for (const Case& c : cases) {
        ForwardingProxy proxy;
        set("http_proxy", proxy.url());
        set("no_proxy", c.noProxy);
        platform::useSystemProxySettings();
        const int before = server.received();
        const platform::HttpResult result = platform::httpGetSync(QString::fromStdString(server.url("/charts")), 10.0);

        ASSERT_TRUE(result.body) << "no_proxy=\"" << c.noProxy << "\": " << result.errorText.toStdString();
        EXPECT_EQ(result.body->toStdString(), "served /charts");
        EXPECT_EQ(server.received(), before + 1);
        EXPECT_EQ(proxy.forwardedCount(), c.proxied ? 1u : 0u) << "no_proxy=\"" << c.noProxy << "\"";
        if (c.proxied) {
            ASSERT_EQ(proxy.requestLines().size(), 1u);
            EXPECT_EQ(proxy.requestLines().front(), "GET " + server.url("/charts") + " HTTP/1.1");
        }
    }
}

TEST_F(ProxyEnvironment, HttpsAsksHttpsProxyForATunnel)
{
    const std::optional<LocalName> name = localName();
    if (!name) GTEST_SKIP() << "this machine's host name does not resolve to an IPv4 address other than localhost's";
    ForwardingProxy plain;
    ForwardingProxy secure; // refuses the tunnel: enough to see who was asked for it
    set("http_proxy", plain.url());
    set("https_proxy", secure.url());
    platform::useSystemProxySettings();

    const std::string authority = name->host + ":9";
    const platform::HttpResult result = platform::httpGetSync(QString::fromStdString("https://" + authority + "/charts"), 10.0);
    EXPECT_FALSE(result.body);
    EXPECT_TRUE(plain.requestLines().empty());
    ASSERT_EQ(secure.requestLines().size(), 1u) << result.errorText.toStdString();
    EXPECT_EQ(secure.requestLines().front(), "CONNECT " + authority + " HTTP/1.1");
}
