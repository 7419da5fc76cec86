// Watches an X display for the first frame a program draws: every window created under the root
// gets a damage object before anything can be drawn into it, and the first damage is the frame.
// Prints "ready" once it listens and "first-frame NS" (CLOCK_MONOTONIC) when it sees it.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int fail(const char* what)
{
    std::fprintf(stderr, "first-frame-watch: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const double timeoutSeconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) return fail("cannot open the display");
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) return fail("the display has no DAMAGE extension");
    // The extension answers nothing until a client has said which version it speaks.
    std::unique_ptr<xcb_damage_query_version_reply_t, decltype(&std::free)> version(
        xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr), &std::free);
    if (!version) return fail("DAMAGE did not answer");

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screens.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    std::printf("ready\n");
    std::fflush(stdout);

    const long long deadline = monotonicNs() + static_cast<long long>(timeoutSeconds * 1e9);
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (monotonicNs() < deadline) {
        poll(&fd, 1, 50);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Created, not yet mapped: nothing can have been drawn into it so far.
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                xcb_damage_create(connection, xcb_generate_id(connection), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection);
            } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
                const long long now = monotonicNs();
                const auto* drawn = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                std::printf("first-frame %lld %ux%u\n", now, unsigned(drawn->area.width), unsigned(drawn->area.height));
                std::free(event);
                xcb_disconnect(connection);
                return 0;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection)) return fail("the display went away");
    }
    xcb_disconnect(connection);
    return fail("no frame before the time-out");
}
