// A session bus of the test executable's own: a dbus-daemon started as a child before main()
// runs, so DBUS_SESSION_BUS_ADDRESS names it before the application object or anything else can
// reach for a bus (a developer's own session bus is never touched), and stopped by its PID when
// the executable ends. Compile PrivateSessionBus.cpp into the test executable itself.
#pragma once

#include <QString>

namespace PrivateSessionBus {

// The bus's address, or empty when no dbus-daemon could be started (tests then skip; the
// environment still points at no bus).
QString address();

} // namespace PrivateSessionBus

// For a test that cannot run without the bus.
#define REQUIRE_PRIVATE_SESSION_BUS()                                                                      \
    do {                                                                                                   \
        if (PrivateSessionBus::address().isEmpty()) GTEST_SKIP() << "no dbus-daemon: install the dbus package"; \
    } while (0)
