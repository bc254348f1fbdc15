// Maintenance modes of the command line that look at one media file and print what they find.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace corvel::Headless {

// "--playable": whether ffmpeg can decode the file ("decodable"), its duration (a Matroska file's by
// its picture and sound, as "--mkv-info" gives it, counted from where the file starts) and stream
// count, a picture at 2 %, 50 % and 97 % of the way through, none later than the last frame, with its
// size ("no video track" instead when the file has none), and how much sound decodes in the 10 s from
// the middle of the sound's own length when it has sound. A failed question prints false, 0 or
// "FAILED". Each answers whether the file passed the check.
//
// "--playable" and "--mkv-info" say in one line, and check nothing more, when the name can't be read
// ("can't read PATH: No such file or directory"), when it leads to no regular file ("can't read PATH:
// it isn't a regular file"), which is never opened, when the file is empty ("PATH is empty") or too
// short to hold any media ("PATH holds 1 byte, too few for a media file"). "--playable" also says so,
// instead of reading it, of a RIFF, Matroska or MP4 file that goes on for more than a mebibyte past
// what its own structure reaches: the end its header gives ("PATH goes on for N bytes past the end of
// its RIFF form at byte M"), or, where the header gives no end to trust (a Matroska segment or
// cluster of unknown size, a RIFF size of 0 or FFFFFFFF, an MP4's top level), the end of the last
// element, chunk or box it could read ("PATH goes on for N bytes past its last Matroska element,
// which ends at byte M"); and of a file that begins with more than a mebibyte of zeros ("PATH holds
// nothing but zeros in its first 1048576 bytes, where a media file's header would be").
bool playable(const std::filesystem::path& file, std::ostream& out);

// "--audio-test": the WAV's header, then the AAC encoder's result for it in "<name>.test.m4a" beside
// it; "failed: " and the sentence when either fails, and then no such file is left.
bool audioTest(const std::filesystem::path& wav, std::ostream& out);

// "--mkv-info": the length of a Matroska file's film by its picture and sound, as the conversion and
// the match take it whatever the segment's Duration says, and its chapters on one line, then one line
// per track with its flags, channels and frame count; "not readable" for a file that can't be read as
// Matroska.
bool mkvInfo(const std::filesystem::path& file, std::ostream& out);

// A number as the shortest text that reads back exactly, always with a decimal point (48000 → "48000.0").
std::string decimal(double value);
// The same for a single-precision number: the shortest text that reads back as that float (0.7f → "0.7").
std::string decimal(float value);

}  // namespace corvel::Headless
