#include "tagging/picture_check.h"

// jpeglib.h needs FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
}

namespace corvel::PictureCheck {
namespace {

constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The JPEG decoder keeps a progressive picture's coefficients whole, two bytes each: 240 MB for the
// largest picture within the limits with three full-size colour planes. Past this it stops rather
// than asking for more.
constexpr long jpegMemory = 256L * 1024 * 1024;

uint8_t byteAt(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }
uint32_t big16(std::string_view bytes, size_t at) { return uint32_t{byteAt(bytes, at)} << 8 | byteAt(bytes, at + 1); }
uint32_t big32(std::string_view bytes, size_t at) { return big16(bytes, at) << 16 | big16(bytes, at + 2); }

bool isPNG(std::string_view bytes) {
    return bytes.size() >= sizeof pngSignature && std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0;
}

std::optional<Header> pngHeader(std::string_view bytes) {
    // The signature, then IHDR as the first chunk: its length (always 13), its type, width, height.
    constexpr size_t ihdrEnd = 8 + 4 + 4 + 13;
    if (bytes.size() < ihdrEnd || big32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    const uint32_t width = big32(bytes, 16);
    const uint32_t height = big32(bytes, 20);
    // A PNG's sides are at most 2^31 - 1.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    return Header{Format::png, width, height};
}

// Frame headers: C0 to CF but for C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning).
bool isFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks a JPEG's markers after its start as decoders do: stray bytes and fill bytes (FF) before a
// marker are passed over, and so is coded data, in which FF 00 is a stuffed byte and FF D0 to D7 are
// restarts. `visit` is told every other marker, with where its segment's length field is and the
// length (0 for the start and the end, which have none), and answers whether to go on. A length
// below 2 (which counts itself) is passed over as decoders pass over a segment they skip; the walk
// ends at the bytes' end and at a segment cut short. Every turn moves forward.
template <class Visit>
void walkMarkers(std::string_view bytes, Visit visit) {
    if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8) return;
    size_t at = 2;
    while (true) {
        while (at < bytes.size() && byteAt(bytes, at) != 0xFF) ++at;
        while (at < bytes.size() && byteAt(bytes, at) == 0xFF) ++at;
        if (at >= bytes.size()) return;
        const uint8_t marker = byteAt(bytes, at++);
        // Markers without a length: restarts, TEM, and a stuffed zero.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD8 || marker == 0xD9) {
            if (!visit(marker, at, uint32_t{0})) return;
            continue;
        }
        if (bytes.size() - at < 2) return;
        const uint32_t length = big16(bytes, at);
        if (length < 2) {
            at += 2;
            continue;
        }
        if (length > bytes.size() - at) return;
        if (!visit(marker, at, length)) return;
        at += length;
    }
}

std::optional<Header> jpegHeader(std::string_view bytes) {
    std::optional<Header> found;
    walkMarkers(bytes, [&](uint8_t marker, size_t at, uint32_t length) {
        // A second start, the end, or coded data before any frame header: no size to be had.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
        if (!isFrameHeader(marker)) return true;
        // Precision, height, width, component count. A height of 0 would be given later (DNL).
        if (length >= 8) {
            const uint32_t height = big16(bytes, at + 3);
            const uint32_t width = big16(bytes, at + 5);
            if (width != 0 && height != 0) found = Header{Format::jpeg, width, height};
        }
        return false;
    });
    return found;
}

// libpng reports errors by a long jump back to decodes(), so nothing on the way holds anything that
// needs destroying: everything lives in this object, which outlives the jump.
struct PNGDecode {
    std::string_view bytes;
    size_t read = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_byte> row;

    explicit PNGDecode(std::string_view picture) : bytes(picture) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PNGDecode::fail, &PNGDecode::ignore);
        if (png) info = png_create_info_struct(png);
    }
    ~PNGDecode() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    PNGDecode(const PNGDecode&) = delete;
    PNGDecode& operator=(const PNGDecode&) = delete;

    static void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void ignore(png_structp, png_const_charp) {}
    static void readInto(png_structp png, png_bytep out, size_t length) {
        auto* self = static_cast<PNGDecode*>(png_get_io_ptr(png));
        if (length > self->bytes.size() - self->read) png_error(png, "cut short");
        std::memcpy(out, self->bytes.data() + self->read, length);
        self->read += length;
    }

    bool decodes() {
        if (!info) return false;
        if (setjmp(png_jmpbuf(png))) return false;
        run();
        return true;
    }

    void run() {
        png_set_read_fn(png, this, &PNGDecode::readInto);
        png_set_user_limits(png, maxSide, maxSide);
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row.resize(png_get_rowbytes(png, info));
        const png_uint_32 height = png_get_image_height(png, info);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
        // Through the end chunk: the chunks after the pixels are read and their sums checked too.
        png_read_end(png, nullptr);
    }
};

// Warnings that say the coded data ran out or is damaged: the decoder would fill the rest of the
// picture with grey and carry on.
bool isDamage(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

// As for PNG: libjpeg's errors (and the warnings above) jump back to decodes().
struct JPEGDecode {
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    std::string_view bytes;
    Errors errors{};
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct info{};
    bool made = false;
    std::vector<JSAMPLE> row;

    explicit JPEGDecode(std::string_view picture) : bytes(picture) {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = &JPEGDecode::fail;
        errors.manager.emit_message = &JPEGDecode::message;
        errors.manager.output_message = [](j_common_ptr) {};
        progress.progress_monitor = &JPEGDecode::watchScans;
    }
    ~JPEGDecode() {
        if (made) jpeg_destroy_decompress(&info);
    }
    JPEGDecode(const JPEGDecode&) = delete;
    JPEGDecode& operator=(const JPEGDecode&) = delete;

    static void fail(j_common_ptr common) { std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1); }
    static void message(j_common_ptr common, int level) {
        if (level < 0 && isDamage(common->err->msg_code)) fail(common);
    }
    // Called for each row of blocks the decoder reads; it counts a scan as it reads the scan's header,
    // so one past the limit is refused within its first row.
    static void watchScans(j_common_ptr common) {
        if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > maxScans) fail(common);
    }

    bool decodes() {
        if (setjmp(errors.jump)) return false;
        run();
        return true;
    }

    void run() {
        jpeg_create_decompress(&info);
        made = true;
        info.mem->max_memory_to_use = jpegMemory;
        info.progress = &progress;
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) fail(reinterpret_cast<j_common_ptr>(&info));
        // The decoder's own reading of the size, in case it found another frame header than the walk did.
        if (!withinLimits({Format::jpeg, info.image_width, info.image_height}))
            fail(reinterpret_cast<j_common_ptr>(&info));
        jpeg_start_decompress(&info);
        row.resize(size_t{info.output_width} * static_cast<size_t>(info.output_components));
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
        }
        // Through the end marker: a picture cut after its last row is cut all the same.
        jpeg_finish_decompress(&info);
    }
};

}  // namespace

std::optional<Header> header(std::string_view bytes) { return isPNG(bytes) ? pngHeader(bytes) : jpegHeader(bytes); }

bool withinScanLimit(std::string_view bytes) {
    int scans = 0;
    walkMarkers(bytes, [&scans](uint8_t marker, size_t, uint32_t) {
        if (marker == 0xDA) ++scans;
        return marker != 0xD9 && scans <= maxScans;
    });
    return scans <= maxScans;
}

bool withinLimits(const Header& header) {
    return header.width <= maxSide && header.height <= maxSide && uint64_t{header.width} * header.height <= maxPixels;
}

std::optional<Format> readable(std::string_view bytes) {
    const std::optional<Header> found = header(bytes);
    if (!found || !withinLimits(*found)) return std::nullopt;
    const bool decodes = found->format == Format::png ? PNGDecode(bytes).decodes() : JPEGDecode(bytes).decodes();
    if (!decodes) return std::nullopt;
    return found->format;
}

}  // namespace corvel::PictureCheck
