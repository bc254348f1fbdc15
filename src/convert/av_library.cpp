/*
 * Opens four libav shared libraries at run time and fills one table of function pointers from
 * them, so that callers reach libav through the table and not through linked symbols. load makes a
 * single pass: open the libraries, look up each name, and record either a complete table or a
 * failure text. avLibrary runs it once, keeps the outcome in a static, and turns a stored failure
 * into an exception. A partly filled table never leaves this code.
 */
#include "convert/av_library.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "foundation/run_control.h"

namespace corvel {

namespace {

// The # operator quotes its argument unexpanded, so using this directly with
// LIBAVUTIL_VERSION_MAJOR would put that name, not its number, into the file name.
#define CORVEL_SONAME(name, major) "lib" name ".so." #major
// The extra level expands the version macro first: a macro defined as 7 gives "libavutil.so.7".
#define CORVEL_SONAME_OF(name, major) CORVEL_SONAME(name, major)

// One of the two carries the outcome: functions is set when failure stayed empty, otherwise
// failure holds the text that avLibrary throws.
struct Loaded {
    std::optional<AvLibrary> functions;
    std::string failure;
};

// Function is deduced from the table's field, so the cast takes the declared type. Nothing ties
// the string to the field, though: a wrong name of an existing function would compile and be
// called with the wrong signature.
template <class Function>
void bind(void* library, const char* name, Function& to, std::string& failure) {
    to = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
    // Only the first missing name is kept; later lookups still run but don't overwrite it.
    if (!to && failure.empty()) failure = std::string("no ") + name + " in this system's libav libraries";
}

Loaded load() {
    Loaded result;
    // Never closed: the encoder may run again, and unloading codec libraries is not safe.
    void* util = dlopen(CORVEL_SONAME_OF("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves a library's symbols while it is opened, so an unusable one fails here and
    // not in the middle of an encode. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    void* codec = dlopen(CORVEL_SONAME_OF("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* format = dlopen(CORVEL_SONAME_OF("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* resample = dlopen(CORVEL_SONAME_OF("swresample", LIBSWRESAMPLE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!util || !codec || !format || !resample) {
        // dlerror may return null, and a std::string must not be built from null, hence the
        // fallback text.
        const char* reason = dlerror();
        result.failure = std::string("cannot load the sound encoder: ") + (reason ? reason : "libav is missing");
        return result;
    }
    AvLibrary f{};
    std::string& failure = result.failure;
    bind(util, "av_log_set_callback", f.av_log_set_callback, failure);
    bind(util, "av_log_format_line2", f.av_log_format_line2, failure);
    bind(util, "av_strerror", f.av_strerror, failure);
    bind(util, "av_channel_layout_default", f.av_channel_layout_default, failure);
    bind(util, "av_channel_layout_copy", f.av_channel_layout_copy, failure);
    bind(util, "av_channel_layout_uninit", f.av_channel_layout_uninit, failure);
    bind(util, "av_frame_alloc", f.av_frame_alloc, failure);
    bind(util, "av_frame_free", f.av_frame_free, failure);
    bind(util, "av_frame_unref", f.av_frame_unref, failure);
    bind(util, "av_frame_get_buffer", f.av_frame_get_buffer, failure);
    bind(codec, "avcodec_find_encoder_by_name", f.avcodec_find_encoder_by_name, failure);
    bind(codec, "avcodec_alloc_context3", f.avcodec_alloc_context3, failure);
    bind(codec, "avcodec_free_context", f.avcodec_free_context, failure);
    bind(codec, "avcodec_open2", f.avcodec_open2, failure);
    bind(codec, "avcodec_parameters_from_context", f.avcodec_parameters_from_context, failure);
    bind(codec, "avcodec_send_frame", f.avcodec_send_frame, failure);
    bind(codec, "avcodec_receive_packet", f.avcodec_receive_packet, failure);
    bind(codec, "avcodec_find_decoder", f.avcodec_find_decoder, failure);
    bind(codec, "avcodec_parameters_to_context", f.avcodec_parameters_to_context, failure);
    bind(codec, "avcodec_send_packet", f.avcodec_send_packet, failure);
    bind(codec, "avcodec_receive_frame", f.avcodec_receive_frame, failure);
    bind(codec, "av_packet_unref", f.av_packet_unref, failure);
    bind(codec, "av_packet_alloc", f.av_packet_alloc, failure);
    bind(codec, "av_packet_free", f.av_packet_free, failure);
    bind(codec, "av_packet_rescale_ts", f.av_packet_rescale_ts, failure);
    bind(format, "avformat_alloc_output_context2", f.avformat_alloc_output_context2, failure);
    bind(format, "avformat_free_context", f.avformat_free_context, failure);
    bind(format, "avformat_new_stream", f.avformat_new_stream, failure);
    bind(format, "avformat_write_header", f.avformat_write_header, failure);
    bind(format, "av_interleaved_write_frame", f.av_interleaved_write_frame, failure);
    bind(format, "av_write_trailer", f.av_write_trailer, failure);
    bind(format, "avio_open", f.avio_open, failure);
    bind(format, "avio_closep", f.avio_closep, failure);
    bind(format, "avformat_open_input", f.avformat_open_input, failure);
    bind(format, "avformat_find_stream_info", f.avformat_find_stream_info, failure);
    bind(format, "av_read_frame", f.av_read_frame, failure);
    bind(format, "avformat_close_input", f.avformat_close_input, failure);
    bind(resample, "swr_alloc_set_opts2", f.swr_alloc_set_opts2, failure);
    bind(resample, "swr_init", f.swr_init, failure);
    bind(resample, "swr_convert", f.swr_convert, failure);
    bind(resample, "swr_get_out_samples", f.swr_get_out_samples, failure);
    bind(resample, "swr_free", f.swr_free, failure);
    if (failure.empty()) result.functions = f;
    return result;
}

}  // namespace

const AvLibrary& avLibrary() {
    // Initialised once, even when several threads arrive together. load returns its failure
    // instead of throwing because a static whose initialiser throws is initialised again on the
    // next call.
    static const Loaded loaded = load();
    if (!loaded.functions) throw MFError(loaded.failure);
    return *loaded.functions;
}

}  // namespace corvel
