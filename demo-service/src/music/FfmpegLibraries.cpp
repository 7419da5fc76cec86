// The libraries of the major versions the service was built against, found by their sonames as
// the dynamic linker would find them.
#include "music/FfmpegLibraries.h"

#include <dlfcn.h>

#include <mutex>

namespace orvane::demo::ffmpeg {

namespace {

#define ORVANE_TEXT(x) #x
#define ORVANE_SONAME(lib, major) "lib" lib ".so." ORVANE_TEXT(major)

struct Loaded {
    Functions functions;
    bool ok = false;
    std::string why;
};

Loaded load()
{
    Loaded loaded;
    // In the order they need each other, though each names what it needs itself.
    const char* const sonames[] = {ORVANE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
                                   ORVANE_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
                                   ORVANE_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                   ORVANE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)};
    void* handles[std::size(sonames)] = {};
    for (size_t i = 0; i < std::size(sonames); ++i) {
        handles[i] = dlopen(sonames[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            loaded.why = std::string("FFmpeg's ") + sonames[i] + " cannot be loaded";
            return loaded;
        }
    }
    // Each function from whichever library has it; the handles stay open for the process.
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* symbol = dlsym(handle, name)) return symbol;
        return nullptr;
    };
    bool all = true;
#define ORVANE_FFMPEG_FIND(name)                                                                                    \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(find(#name));                                     \
    if (!loaded.functions.name && all) {                                                                           \
        all = false;                                                                                                \
        loaded.why = "FFmpeg's libraries have no " #name;                                                          \
    }
    ORVANE_FFMPEG_FUNCTIONS(ORVANE_FFMPEG_FIND)
#undef ORVANE_FFMPEG_FIND
    loaded.ok = all;
    if (all) {
        // FFmpeg writes its complaints about damaged files to standard error, which is the
        // person's terminal (or the player's log): the index says in its own words what it skipped.
        loaded.functions.av_log_set_level(AV_LOG_QUIET);
    }
    return loaded;
}

} // namespace

const Functions* functions(std::string& why)
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.ok) why = loaded.why;
    return loaded.ok ? &loaded.functions : nullptr;
}

} // namespace orvane::demo::ffmpeg
