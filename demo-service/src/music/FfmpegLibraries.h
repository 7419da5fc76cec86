// FFmpeg's libraries loaded when the first file that needs them is met, not when the program
// starts: with the codecs and protocols they bring in they are some 470 shared libraries and
// 19 MB of resident memory, which the player (where this service runs built in) would otherwise
// pay on every start, with the made-up charts or a folder of MP3 files as much as with FLAC.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <string>

namespace orvane::demo::ffmpeg {

#define ORVANE_FFMPEG_FUNCTIONS(X)                                                                                  \
    X(av_strdup) X(av_malloc) X(av_free) X(av_freep) X(av_strerror) X(av_log_set_level) X(av_rescale_q)            \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_channel_layout_default) X(av_channel_layout_copy)     \
    X(av_channel_layout_check) X(av_channel_layout_uninit)                                                          \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_free) X(swr_convert) X(swr_get_out_samples)                            \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2)             \
    X(avcodec_free_context) X(avcodec_send_packet) X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free)    \
    X(av_packet_unref)                                                                                              \
    X(avio_alloc_context) X(avio_context_free) X(avformat_alloc_context) X(avformat_open_input)                     \
    X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream) X(av_read_frame)

struct Functions {
#define ORVANE_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    ORVANE_FFMPEG_FUNCTIONS(ORVANE_FFMPEG_POINTER)
#undef ORVANE_FFMPEG_POINTER
};

// The functions, the libraries loaded on the first call (from any thread) and kept to the end of
// the process; null when they cannot be loaded, `why` then says which.
const Functions* functions(std::string& why);

} // namespace orvane::demo::ffmpeg
