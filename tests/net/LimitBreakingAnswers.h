// Answers that break a client's limits, for the tests of those limits (an endless body, a length
// announced far past any cap, a packed body that unpacks past it, a byte now and then), and the
// process's peak memory around a request.
#pragma once

#include "TestHttpServer.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <zlib.h>

// Handlers that write until the client goes away, or until this object is destroyed: declare it
// after the server (like StallGate), so no handler outlives the test by more than a moment.
class LimitBreakingAnswers {
public:
    ~LimitBreakingAnswers() { released_->store(true); }

    // A chunked body without end.
    httplib::Server::Handler endlessBody() const
    {
        const auto released = released_;
        return [released](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [released](size_t, httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, 'e');
                return !released->load() && sink.write(piece.data(), piece.size());
            });
        };
    }

    // Announces `length` bytes and sends them as fast as the client takes them.
    httplib::Server::Handler announcedLength(std::uint64_t length) const
    {
        const auto released = released_;
        return [released, length](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(length, "application/octet-stream",
                                     [released](size_t, size_t left, httplib::DataSink& sink) {
                                         static const std::string piece(64 * 1024, 'a');
                                         return !released->load()
                                             && sink.write(piece.data(), std::min(piece.size(), left));
                                     });
        };
    }

    // A body that Qt unpacks (Content-Encoding: deflate) to `unpacked` bytes of document-like
    // text, packed about tenfold: below the ratio at which Qt suspects a bomb by itself.
    static httplib::Server::Handler packedBody(qsizetype unpacked)
    {
        QByteArray text;
        text.reserve(unpacked);
        for (std::uint32_t n = 1; text.size() < unpacked; ++n)
            text += "<song><id>" + QByteArray::number(n * 2654435761u) + "</id></song>\n";
        text.truncate(unpacked);
        // qCompress gives a zlib stream after a 4-byte length of its own.
        const QByteArray packed = qCompress(text, 1).mid(4);
        const auto body = std::make_shared<const std::string>(packed.constData(), size_t(packed.size()));
        return [body](const httplib::Request&, httplib::Response& res) {
            // A type cpp-httplib does not compress again by itself.
            res.set_header("Content-Encoding", "deflate");
            res.set_content(*body, "application/octet-stream");
        };
    }

    // A decompression bomb without end: zeros packed (Content-Encoding: deflate) about a
    // thousandfold, far past the ratio at which Qt by itself suspects one, streamed for as long as
    // the client reads.
    httplib::Server::Handler bomb() const
    {
        const auto released = released_;
        return [released](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "deflate");
            auto stream = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* z) {
                deflateEnd(z);
                delete z;
            });
            deflateInit(stream.get(), 9);
            res.set_chunked_content_provider("application/octet-stream", [released, stream](size_t, httplib::DataSink& sink) {
                static const std::string zeros(1 << 20, '\0');
                unsigned char out[16 * 1024];
                stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
                stream->avail_in = uInt(zeros.size());
                while (stream->avail_in > 0 && !released->load()) {
                    stream->next_out = out;
                    stream->avail_out = sizeof out;
                    deflate(stream.get(), Z_NO_FLUSH);
                    const size_t packed = sizeof out - stream->avail_out;
                    if (packed > 0 && !sink.write(reinterpret_cast<const char*>(out), packed)) return false;
                }
                return !released->load();
            });
        };
    }

    // `head` at once, then one byte every `gap` (none: stalled after the head) for up to a
    // minute, the length left unannounced.
    httplib::Server::Handler trickle(std::string head, std::chrono::milliseconds gap) const
    {
        const auto released = released_;
        return [released, head = std::move(head), gap](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [released, head, gap, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                    if (sent == 0) {
                        sent = 1;
                        return head.empty() || sink.write(head.data(), head.size());
                    }
                    const auto until = std::chrono::steady_clock::now()
                        + (gap.count() > 0 ? gap : std::chrono::milliseconds(60000));
                    while (std::chrono::steady_clock::now() < until) {
                        if (released->load() || sent > 240) return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    ++sent;
                    return sink.write("t", 1);
                });
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// The peak resident memory (VmHWM) of this process since the last reset, in KiB.
inline long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmHWM:" && status >> value) return value;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Starts a new peak at the current resident size (clear_refs "5", since Linux 4.0).
inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a memory bound must allow beside what the code holds: under AddressSanitizer, freed
// blocks wait in its quarantine (256 MiB by default) and still count as resident.
inline long allocatorSlackKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return 320 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 320 * 1024;
#else
    return 0;
#endif
#else
    return 0;
#endif
}
