// How the player reaches the network through a proxy: the desktop's proxy settings and the usual
// environment variables, with no_proxy read the way command-line tools read it.
#pragma once

#include <QString>

namespace platform {

// Installs, for every network manager of the process, a proxy choice that follows http_proxy and
// https_proxy (and the desktop's own proxy settings, through Qt's system lookup), exempting the
// hosts that no_proxy (or NO_PROXY) names. Reads no_proxy when called: call once at start-up,
// before the first request; a later call reads it again.
//
// Whatever is set, requests to "localhost" and loopback addresses never use a proxy (Qt decides
// that before asking us).
void useSystemProxySettings();

// Whether the no_proxy value `noProxy` exempts a request to `host` on `port`. Entries are
// separated by commas or blanks and compared without regard to case:
//   *                       every host
//   example.com             that host and every host under it; ".example.com" and
//                           "*.example.com" mean the same
//   example.com:8080        the same, on that port only ("[::1]:8080" for an IPv6 address)
//   192.0.2.7, fd00::5      that address
//   10.0.0.0/8, fd00::/8    every address in that network
// A name entry is never compared with an address: no_proxy is read without looking names up.
bool isExemptFromProxy(const QString& noProxy, const QString& host, int port);

} // namespace platform
