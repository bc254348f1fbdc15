/*
 * Writes a progressive JPEG with a chosen number of scans into memory. scanScript() first plans
 * the scans and rejects impossible counts, then JPEGWrite passes the plan and a generated pattern
 * to libjpeg, and progressiveJPEG() copies the bytes out before the writer frees them. An
 * impossible count or a libjpeg error reaches the caller as an exception.
 */
#include "support/progressive_jpeg.h"

// jpeglib.h needs FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace corvel::test {
namespace {

// libjpeg's errors jump back to write(); everything it touches lives in this object.
struct JPEGWrite {
    struct Errors {
        // Must stay the first member: error_exit casts libjpeg's pointer to it back to Errors.
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    Errors errors{};
    jpeg_compress_struct info{};
    // Tells the destructor whether there is a compressor to destroy.
    bool made = false;
    // Allocated by libjpeg with malloc, so it is released with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // `info` points into this vector while writing, so it must be filled before write() and left
    // alone during it.
    std::vector<jpeg_scan_info> script;
    std::vector<JSAMPLE> row;

    JPEGWrite() {
        info.err = jpeg_std_error(&errors.manager);
        // libjpeg's own handler ends the process, and a replacement must not return to it.
        errors.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1);
        };
    }
    ~JPEGWrite() {
        if (made) jpeg_destroy_compress(&info);
        std::free(out);
    }
    // `info.err` points into this same object, so a copy would refer to the original's errors.
    JPEGWrite(const JPEGWrite&) = delete;
    JPEGWrite& operator=(const JPEGWrite&) = delete;

    bool write(int width, int height, int planes) {
        // Returns 0 when first reached and 1 after a longjmp from a libjpeg call below. The jump
        // runs no destructors, so buffers are members and not locals of this method.
        if (setjmp(errors.jump)) return false;
        jpeg_create_compress(&info);
        made = true;
        jpeg_mem_dest(&info, &out, &size);
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = planes;
        info.in_color_space = planes == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Reads the input colour space, so that is set above. It also resets sampling factors and
        // the scan script, so those are set below.
        jpeg_set_defaults(&info);
        for (int plane = 0; plane < planes; ++plane)
            info.comp_info[plane].h_samp_factor = info.comp_info[plane].v_samp_factor = 1;
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
        jpeg_start_compress(&info, TRUE);
        row.resize(static_cast<size_t>(width) * static_cast<size_t>(planes));
        while (info.next_scanline < info.image_height) {
            // Soft slopes in squares of 32 pixels, as a picture has more gentle areas than edges.
            const auto y = static_cast<int>(info.next_scanline);
            for (size_t at = 0; at < row.size(); ++at) {
                const auto x = static_cast<int>(at) / planes;
                const auto plane = static_cast<int>(at % static_cast<size_t>(planes));
                // At x 40, y 0 the first plane gets 40 / 16 + 1 * 8 = 10, and the second 85 more.
                row[at] = static_cast<JSAMPLE>(((x + y) / 16 + ((x >> 5) ^ (y >> 5)) * 8 + plane * 85) & 0xFF);
            }
            JSAMPROW rows[] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        return true;
    }
};

// `from` and `to` bound the coefficients. `low` is the lowest bit sent, and `high` is the `low` of
// the scan before it, or 0 in a first scan.
jpeg_scan_info scan(int plane, int from, int to, int high, int low) {
    jpeg_scan_info made{};
    made.comps_in_scan = 1;
    made.component_index[0] = plane;
    made.Ss = from;
    made.Se = to;
    made.Ah = high;
    made.Al = low;
    return made;
}

// A valid progression of exactly `scans` scans (see progressiveJPEG).
std::vector<jpeg_scan_info> scanScript(int planes, int scans) {
    constexpr int coefficients = 63;
    // libjpeg's bound on the bit positions of successive approximation for 8-bit samples.
    constexpr int maxRefinements = 10;
    // One scan goes to the DC coefficients of all planes together. Colour can thus have 4 to 2080
    // scans and grey 2 to 694.
    const int acScans = scans - 1;
    if (acScans < planes || acScans > planes * coefficients * (1 + maxRefinements))
        throw std::invalid_argument("no progression of that many scans");
    // The zeroed fields select coefficient 0 at full precision.
    std::vector<jpeg_scan_info> script(1);
    script[0].comps_in_scan = planes;
    for (int plane = 0; plane < planes; ++plane) script[0].component_index[plane] = plane;
    if (acScans <= planes * coefficients) {
        // Bands of neighbouring coefficients, each sent whole in one scan.
        for (int plane = 0; plane < planes; ++plane) {
            // Leftover scans go to the first planes: 5 scans over 3 planes give 2, 2 and 1 bands.
            // Two bands cover coefficients 1 to 31 and 32 to 63.
            const int bands = acScans / planes + (plane < acScans % planes ? 1 : 0);
            for (int band = 0; band < bands; ++band)
                script.push_back(scan(plane, 1 + band * coefficients / bands, (band + 1) * coefficients / bands, 0, 0));
        }
        return script;
    }
    // One coefficient a scan, its first scan leaving out its low bits and each later one adding one.
    const int units = planes * coefficients;
    const int extra = acScans - units;
    // For 200 grey scans, `extra` is 199 - 63 = 136, so the first 10 units get 3 refinements and
    // the others 2.
    const auto refinements = [&](int unit) { return extra / units + (unit < extra % units ? 1 : 0); };
    for (int unit = 0; unit < units; ++unit)
        script.push_back(
            scan(unit / coefficients, 1 + unit % coefficients, 1 + unit % coefficients, 0, refinements(unit)));
    // Bits must fall one at a time for each coefficient. A unit with 3 refinements starts at bit 3
    // and is then refined to 2, 1 and 0.
    for (int bit = maxRefinements; bit >= 1; --bit)
        for (int unit = 0; unit < units; ++unit)
            if (refinements(unit) >= bit)
                script.push_back(
                    scan(unit / coefficients, 1 + unit % coefficients, 1 + unit % coefficients, bit, bit - 1));
    return script;
}

}  // namespace

std::string progressiveJPEG(int width, int height, bool colour, int scans) {
    const int planes = colour ? 3 : 1;
    JPEGWrite writer;
    writer.script = scanScript(planes, scans);
    if (!writer.write(width, height, planes)) throw std::runtime_error("libjpeg wrote no picture");
    return std::string(reinterpret_cast<const char*>(writer.out), writer.size);
}

}  // namespace corvel::test
