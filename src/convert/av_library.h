// libavcodec, libavformat and libavutil, opened the first time a sound is encoded. Linked into the
// program, they and the seventy-odd libraries of the codecs they were built with were loaded and
// relocated at every start, for the one feature that encodes AAC.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace corvel {

// The functions the AAC writer calls, named as the libraries name them.
struct AvLibrary {
    decltype(&::av_log_set_callback) av_log_set_callback;
    decltype(&::av_log_format_line2) av_log_format_line2;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_channel_layout_copy) av_channel_layout_copy;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
    decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
    decltype(&::avformat_free_context) avformat_free_context;
    decltype(&::avformat_new_stream) avformat_new_stream;
    decltype(&::avformat_write_header) avformat_write_header;
    decltype(&::av_interleaved_write_frame) av_interleaved_write_frame;
    decltype(&::av_write_trailer) av_write_trailer;
    decltype(&::avio_open) avio_open;
    decltype(&::avio_closep) avio_closep;
};

// Opens the libraries of the major versions built against on first use; throws MFError when one
// of them or one of its functions is missing (each later call throws the same).
const AvLibrary& avLibrary();

}  // namespace corvel
