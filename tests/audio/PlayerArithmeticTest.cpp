// The player's buffer sizing and buffer check: the table of formats, and the single-precision
// quotient compared with 0.9 and 0.65 in double precision.
#include "ALocalFilePlayer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct SizingCase {
    double rate;
    quint32 framesPerPacket;
    quint32 maxPacket;
    quint32 bufferByteSize;
    quint32 packetsPerRead;
};

} // namespace

TEST(BufferSize, Table)
{
    const SizingCase cases[] = {
        {44100, 1152, 1044, 19982, 19},
        {44100, 1152, 1441, 27581, 19},
        {22050, 576, 522, 16384, 31},    // 9,991 raised to the smallest buffer
        {44100, 0, 4096, 327680, 80},    // no fixed frames per packet
        {44100, 1152, 30000, 327680, 10},// 574,218 lowered to the largest buffer
        {44100, 0, 400000, 400000, 1},   // one packet larger than the bound keeps its size
        {44100, 1152, 1045, 20001, 19},  // what the audio file reports for 44.1 kHz MPEG-1
        {44100, 1152, 0, 16384, 0},      // no packet size: nothing can be read
    };
    for (const SizingCase& c : cases) {
        const BufferSizing s = computeBufferSize(c.rate, c.framesPerPacket, c.maxPacket);
        EXPECT_EQ(s.bufferByteSize, c.bufferByteSize) << c.rate << " " << c.framesPerPacket << " " << c.maxPacket;
        EXPECT_EQ(s.packetsPerRead, c.packetsPerRead) << c.rate << " " << c.framesPerPacket << " " << c.maxPacket;
    }
}

TEST(BufferCheck, ThresholdsOfAHundredThousandByteFile)
{
    struct Case {
        bool waiting;
        quint32 bytesRead;
        float size;
        BufferCheck expected;
    };
    const Case cases[] = {
        {false, 90001, 100000.0f, BufferCheck::Pause},
        {false, 90000, 100000.0f, BufferCheck::None}, // 0.9f is just below 0.9
        {false, 0, 100000.0f, BufferCheck::None},
        {true, 90001, 100000.0f, BufferCheck::None},
        {true, 90001, 138463.0f, BufferCheck::None},
        {true, 90001, 138464.0f, BufferCheck::Resume}, // grown past 138,463 bytes
        {false, 1, 0.0f, BufferCheck::Pause},          // size unreadable after reading: infinite
        {false, 0, 0.0f, BufferCheck::None},           // nothing read, size unreadable: not a number
        {true, 0, 0.0f, BufferCheck::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkBuffer(c.waiting, c.bytesRead, c.size), c.expected)
            << c.waiting << " " << c.bytesRead << " / " << c.size;
}
