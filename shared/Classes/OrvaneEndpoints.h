// Where the Orvane service lives: its API host and web host (settings, overridable at start-up)
// and the fixed endpoints built from them, all plain HTTP.
#pragma once

#include <QString>

class OrvaneEndpoints {
public:
    // A host is "HOST" or "HOST:PORT". The settings live under the organisation "Orvane" and the
    // application "Zephrola" (keys "service/apiHost", "service/webHost").
    static QString apiHost();
    // Without a web host of its own the service's web pages are taken from the API host.
    static QString webHost();
    // True when a command-line override or the stored settings name an API host; without one
    // the application runs against its embedded substitute service.
    static bool isApiHostConfigured();

    // Overrides for this process only (--api-host, --web-host, or the embedded service's
    // address); nothing is written to the settings. A leading "http://" and trailing "/" are
    // dropped; text that is no HOST[:PORT] is refused and returns false.
    static bool setApiHost(const QString& host);
    static bool setWebHost(const QString& host);
    // Forgets both overrides (tests).
    static void clearOverrides();

    static QString chartListUrl();    // API host, "/iphone/playlists/zephrola"
    static QString settingsUrl();     // API host, "/iphone/appinfo?appname=Zephrola"
    static QString notifyUrl();       // API host, "/iphone/notify"; the query is the reporter's
    static QString defaultImageUrl(); // web host, "/images/default_image.gif"
    static QString webSiteUrl();      // web host, root page

    // The host part of `text` in its stored form, or a null QString when it is no HOST[:PORT].
    static QString normalizedHost(const QString& text);

private:
    OrvaneEndpoints() = delete;
};
