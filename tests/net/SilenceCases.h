// Answers that go quiet at each point of a request, for the idle limit of both GETs: before any
// byte (unread, or read and held), behind a redirect, in the middle of the body, and a slow chain of redirects whose every
// pause stays inside the limit while their sum goes past it.
#pragma once

#include "SilentEndpoint.h"
#include "TestHttpServer.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class SilenceCases {
public:
    struct Case {
        const char* what;
        std::string url;
        bool answered;      // every pause is shorter than the idle limit: the body must come whole
        bool bodyBegun;     // some of the body arrived before the silence
    };

    static constexpr size_t kBodyBeforeStall = 1000;
    static constexpr int kSlowHops = 3;

    // `idleSeconds`: the limit the client is given; the slow chain pauses for half of it per hop.
    explicit SilenceCases(double idleSeconds)
    {
        server_.get("/to-silence", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(silent_.url("/song.mp3"), 302);
        });
        server_.get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            gate_.hold();
            res.set_content("late", "text/plain");
        });
        server_.get("/stall-mid-body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100 * kBodyBeforeStall, "audio/mpeg",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             gate_.hold();
                                             return false;
                                         }
                                         const std::string head(kBodyBeforeStall, 'h');
                                         return sink.write(head.data(), head.size());
                                     });
        });
        const auto pause = std::chrono::milliseconds(static_cast<long long>(idleSeconds * 500));
        server_.get(R"(/slow-hop/(\d+))", [pause](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(pause);
            const int left = std::stoi(req.matches[1]);
            if (left > 0) res.set_redirect("/slow-hop/" + std::to_string(left - 1), 302);
            else res.set_content("<ok/>", "text/xml");
        });
    }

    std::vector<Case> cases() const
    {
        return {
            {"silent from the start", silent_.url("/song.mp3"), false, false},
            {"a server that reads the request and holds its answer", server_.url("/hold"), false, false},
            {"a redirect to a silent server", server_.url("/to-silence"), false, false},
            {"a stall in the middle of the body", server_.url("/stall-mid-body"), false, true},
            {"redirects that each come within the limit", server_.url("/slow-hop/" + std::to_string(kSlowHops)), true,
             true},
        };
    }

private:
    TestHttpServer server_;
    SilentEndpoint silent_;
    StallGate gate_; // after the server: lets a held answer go before the server stops
};
