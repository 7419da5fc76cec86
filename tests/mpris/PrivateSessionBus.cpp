// Starting and stopping the private dbus-daemon. It runs in the foreground (--nofork) as our
// child and writes its address to a pipe; it also goes if this process dies without stopping it.
#include "PrivateSessionBus.h"

#include <QByteArray>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// An address where no bus can be: what the tests see when the daemon cannot start.
constexpr const char* kNoBus = "unix:path=/dev/null/no-session-bus";
constexpr int kStartTimeoutMs = 10000;

class Daemon {
public:
    Daemon()
    {
        start();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.empty() ? kNoBus : address_.c_str(), 1);
    }
    ~Daemon() { stop(); }

    const std::string& address() const { return address_; }

private:
    void start()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return;
        }
        address_ = readLine(out[0]);
        ::close(out[0]);
        if (address_.empty()) stop();
    }

    static std::string readLine(int fd)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (::poll(&p, 1, std::max(left, 1)) <= 0) continue;
            char c;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            if (c == '\n') return line;
            line.push_back(c);
        }
        return {};
    }

    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string address_;
};

// Constructed before main(), destroyed after it returns, after the application object.
Daemon gDaemon;

} // namespace

QString PrivateSessionBus::address()
{
    return QString::fromStdString(gDaemon.address());
}
