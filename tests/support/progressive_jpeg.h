// Progressive JPEGs of any number of scans, written by libjpeg itself, for the tests and benchmarks of
// how Corvel bounds the work a catalogue's picture can ask of a decoder.
#pragma once

#include <string>

namespace corvel::test {

// A progressive JPEG of `width` × `height` pixels, grey or colour (YCbCr, full-size colour planes),
// written by libjpeg in exactly `scans` scans: one for the DC coefficients of every plane, then scans
// of single planes that split the AC coefficients into bands or, past one scan for each coefficient,
// send the coefficients a bit at a time. `scans` is at least 1 + the number of planes and at most
// 1 + 11 × 63 × the number of planes.
std::string progressiveJPEG(int width, int height, bool colour, int scans);

}  // namespace corvel::test
