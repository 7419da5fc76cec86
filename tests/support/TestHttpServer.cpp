// Loopback server for the tests, on cpp-httplib's thread pool.
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TestHttpServer::TestHttpServer()
{
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        received_.push_back({req.method, req.target, req.path, std::chrono::steady_clock::now()});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket is bound and listening before listen_after_bind() runs its accept loop, so
    // clients can connect at once; wait until the loop is up so stop() cannot race it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

void TestHttpServer::stop()
{
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void TestHttpServer::get(const std::string& pattern, Handler handler)
{
    server_.Get(pattern, std::move(handler));
}

void TestHttpServer::serve(const std::string& pattern, std::string body, int status, std::string contentType)
{
    server_.Get(pattern, [body = std::move(body), status, contentType = std::move(contentType)](
                             const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

std::string TestHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<TestHttpServer::Received> TestHttpServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

size_t TestHttpServer::receivedCount(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : received_)
        if (r.path == path) ++n;
    return n;
}

bool TestHttpServer::waitForRequests(const std::string& path, size_t n, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (receivedCount(path) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return receivedCount(path) >= n;
}

int TestHttpServer::unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}
