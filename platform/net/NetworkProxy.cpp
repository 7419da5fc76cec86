// The process-wide proxy factory: no_proxy first, then Qt's system lookup.
//
// On Debian Qt asks libproxy, which already follows http_proxy, https_proxy and the desktop's
// settings, but reads no_proxy narrowly: "example.com" does not cover "www.example.com", "*"
// covers nothing, blanks after commas, ports and IPv6 networks are not understood. Command-line
// tools read all of these, so a user's no_proxy would work for them and not for us; the exempt
// list below closes that gap and leaves every other decision to the system.
#include "NetworkProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QUrl>

#include <vector>

namespace platform {

namespace {

struct ExemptEntry {
    bool everyHost = false;
    QString name;                          // a host name, lower case, without leading dots
    std::pair<QHostAddress, int> network;  // an address or a network, when name is empty
    int port = -1;                         // -1: every port
};

// Splits "host:port" and "[v6]:port"; a bare IPv6 address keeps its colons.
void splitPort(QString& entry, int& port)
{
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0) return;
        const QString rest = entry.mid(close + 1);
        bool ok = false;
        if (rest.startsWith(QLatin1Char(':'))) {
            const int p = rest.mid(1).toInt(&ok);
            if (ok) port = p;
        }
        entry = entry.mid(1, close - 1);
        return;
    }
    const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || entry.indexOf(QLatin1Char(':')) != colon) return;
    bool ok = false;
    const int p = entry.mid(colon + 1).toInt(&ok);
    if (ok && p > 0 && p < 65536) {
        port = p;
        entry.truncate(colon);
    }
}

std::vector<ExemptEntry> parseExemptList(const QString& noProxy)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    std::vector<ExemptEntry> entries;
    for (QString text : noProxy.split(separators, Qt::SkipEmptyParts)) {
        ExemptEntry entry;
        if (text == QLatin1String("*")) {
            entry.everyHost = true;
            entries.push_back(entry);
            continue;
        }
        if (text.contains(QLatin1Char('/'))) {
            entry.network = QHostAddress::parseSubnet(text);
            if (!entry.network.first.isNull()) entries.push_back(entry);
            continue;
        }
        splitPort(text, entry.port);
        const QHostAddress address(text);
        if (!address.isNull()) {
            entry.network = {address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
        } else {
            while (text.startsWith(QLatin1Char('*')) || text.startsWith(QLatin1Char('.'))) text.remove(0, 1);
            while (text.endsWith(QLatin1Char('.'))) text.chop(1);
            if (text.isEmpty()) continue;
            entry.name = text.toLower();
        }
        entries.push_back(entry);
    }
    return entries;
}

bool matches(const ExemptEntry& entry, const QString& host, const QHostAddress& address, int port)
{
    if (entry.everyHost) return true;
    if (entry.port >= 0 && entry.port != port) return false;
    if (!entry.name.isEmpty())
        return address.isNull() && (host == entry.name || host.endsWith(QLatin1Char('.') + entry.name));
    return !address.isNull() && address.isInSubnet(entry.network);
}

bool isExempt(const std::vector<ExemptEntry>& entries, QString host, int port)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    host = host.toLower();
    const QHostAddress address(host);
    for (const ExemptEntry& entry : entries)
        if (matches(entry, host, address, port)) return true;
    return false;
}

QString noProxyFromEnvironment()
{
    const QString lower = qEnvironmentVariable("no_proxy");
    return lower.trimmed().isEmpty() ? qEnvironmentVariable("NO_PROXY") : lower;
}

// Qt asks it under its own lock, from whichever thread makes a connection; it keeps no state
// beyond the list it was made with.
class ExemptingProxyFactory final : public QNetworkProxyFactory {
public:
    explicit ExemptingProxyFactory(std::vector<ExemptEntry> entries) : entries_(std::move(entries)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (isExempt(entries_, query.peerHostName(), portOf(query))) return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }

private:
    static int portOf(const QNetworkProxyQuery& query)
    {
        if (query.peerPort() > 0) return query.peerPort();
        const QString scheme = query.protocolTag().toLower();
        return scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    }

    const std::vector<ExemptEntry> entries_;
};

} // namespace

bool isExemptFromProxy(const QString& noProxy, const QString& host, int port)
{
    return isExempt(parseExemptList(noProxy), host, port);
}

void useSystemProxySettings()
{
    // Qt takes the factory over and deletes the one it replaces.
    QNetworkProxyFactory::setApplicationProxyFactory(new ExemptingProxyFactory(parseExemptList(noProxyFromEnvironment())));
}

} // namespace platform
