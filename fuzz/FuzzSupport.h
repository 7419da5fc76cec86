// What the fuzz targets share: the Qt application some of the code under test expects, and a
// stop that makes libFuzzer report an input that broke a rule of ours.
#pragma once

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// Plug-ins (the GIF and JPEG readers) are found through the application's library paths.
inline void makeApplication(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
}

// An input broke an invariant: libFuzzer keeps it as a crash.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace fuzzsupport
