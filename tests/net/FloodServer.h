// A bare loopback listener that answers every connection with a head and then one piece over and
// over until the client goes away: an answer that keeps arriving without ever becoming headers
// (a header flood) or body (a chunk-size line without end), which cpp-httplib cannot send.
#pragma once

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class FloodServer {
public:
    FloodServer(std::string head, std::string piece) : head_(std::move(head)), piece_(std::move(piece))
    {
        const LoopbackSocket listening = listenOnLoopback(16);
        fd_ = listening.fd;
        port_ = listening.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~FloodServer()
    {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Bytes sent after the head, over all connections.
    size_t flooded() const { return flooded_.load(); }

private:
    void serve()
    {
        std::vector<int> clients;
        while (!stopping_) {
            pollfd listener{fd_, POLLIN, 0};
            if (::poll(&listener, 1, clients.empty() ? 50 : 0) > 0) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0) {
                    char request[4096];
                    (void)::recv(client, request, sizeof request, 0); // one small GET
                    if (::send(client, head_.data(), head_.size(), MSG_NOSIGNAL) > 0) clients.push_back(client);
                    else ::close(client);
                }
            }
            for (auto it = clients.begin(); it != clients.end();) {
                pollfd out{*it, POLLOUT, 0};
                const bool writable = ::poll(&out, 1, 10) > 0 && !(out.revents & (POLLERR | POLLHUP));
                const ssize_t sent = writable ? ::send(*it, piece_.data(), piece_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) : 0;
                if (writable && sent < 0) {
                    ::close(*it);
                    it = clients.erase(it);
                    continue;
                }
                if (sent > 0) flooded_ += size_t(sent);
                ++it;
            }
        }
        for (const int client : clients) ::close(client);
    }

    std::string head_;
    std::string piece_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> flooded_{0};
    std::thread thread_;
};
