// A bare loopback HTTP listener that records each request line and answers "ok". The scripted
// server refuses a target with a second "?" (as event URLs built on a callback with a query
// are), so the tests read those request lines here.
#pragma once

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpRecorder {
public:
    RawHttpRecorder()
    {
        const LoopbackSocket listening = listenOnLoopback(16);
        fd_ = listening.fd;
        port_ = listening.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~RawHttpRecorder()
    {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    RawHttpRecorder(const RawHttpRecorder&) = delete;
    RawHttpRecorder& operator=(const RawHttpRecorder&) = delete;

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The request lines received so far, such as "GET /cb?id=7?app=x HTTP/1.1".
    std::vector<std::string> requestLines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (requestLines().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return requestLines().size() >= n;
    }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string head;
            char buf[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd cp{c, POLLIN, 0};
                if (::poll(&cp, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(head.substr(0, head.find("\r\n")));
            }
            static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
