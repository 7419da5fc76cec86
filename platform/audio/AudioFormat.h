// The description of an audio stream and of one packet in it, as the audio file hands them to
// the player and the player hands them on to the output queue.
#pragma once

#include <QtGlobal>

namespace platform {

// The four-character code of MPEG audio layer III data.
constexpr quint32 kAudioFormatMPEGLayer3 = 0x2E6D7033; // '.mp3'

struct AudioStreamFormat {
    double mSampleRate = 0;
    quint32 mFormatID = 0;
    quint32 mFormatFlags = 0;
    quint32 mBytesPerPacket = 0;   // 0: packets vary in size
    quint32 mFramesPerPacket = 0;  // 0: frames per packet vary
    quint32 mBytesPerFrame = 0;
    quint32 mChannelsPerFrame = 0;
    quint32 mBitsPerChannel = 0;
    quint32 mReserved = 0;
};

// Where one packet lies in a buffer of packets, 16 bytes like the player's arrays expect.
struct AudioStreamPacketDescription {
    qint64 mStartOffset = 0;
    quint32 mVariableFramesInPacket = 0;
    quint32 mDataByteSize = 0;
};
static_assert(sizeof(AudioStreamPacketDescription) == 16);

} // namespace platform
