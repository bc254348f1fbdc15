/*
 * Turns the front matter of a Matroska file into plain fields and gives tracks a hash. Opening
 * creates the object and then makes one pass over the Segment's direct children, handing Info,
 * Tracks and Chapters to their own readers and noting where the clusters begin. These readers
 * share one pattern: a child walk steps from header to header, and small value readers fetch the
 * data of the elements that matter. Element sizes come from the file and are not trusted, so
 * ranges are clipped to the parent and the file before data is read. Results that depend on
 * several elements are settled after the walk that collects them, because elements may come in any
 * order.
 */
#include "convert/mkv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/matroska_ids.h"
#include "foundation/ebml.h"
#include "foundation/text.h"

namespace corvel {

namespace {

namespace ID = MatroskaID;

// TransferCharacteristics of the HDR transfers: PQ (SMPTE ST 2084) and HLG.
constexpr uint64_t transferPQ = 16;
constexpr uint64_t transferHLG = 18;
constexpr int64_t audioType = 2;  // TrackType of a sound track
// BlockAddIDType of a Dolby Vision configuration record.
constexpr uint64_t dolbyVisionConfig = 0x64766343;          // "dvcC"
constexpr uint64_t dolbyVisionConfigExtended = 0x64767643;  // "dvvC"

// A value of 2^63 or more does not fit a signed field; the field then keeps what it had.
void setSigned(int64_t& field, uint64_t value) {
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) field = static_cast<int64_t>(value);
}
// For an optional field, keeping what it had means that a first value too large to fit leaves it
// absent, not zero.
void setSigned(std::optional<int64_t>& field, uint64_t value) {
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) field = static_cast<int64_t>(value);
}

}  // namespace

// Only stores its arguments. The fields read from the file keep their defaults until `readHeader`
// has run, which is why `open` calls it before handing the object out.
MKVFile::MKVFile(std::filesystem::path url, Fd fd, uint64_t size)
    : url_(std::move(url)), fd_(std::move(fd)), size_(size) {}

std::unique_ptr<MKVFile> MKVFile::open(const std::filesystem::path& url) {
    std::error_code error;
    Fd fd = openRegular(url, O_RDONLY, error);
    if (!fd.valid()) return nullptr;
    struct stat status {};
    // The size comes from the open descriptor, not from the path, so it belongs to the very file
    // that will be read even if the path is replaced meanwhile. It becomes `size_`, the bound for
    // reads and walks from here on.
    if (::fstat(fd.get(), &status) != 0 || status.st_size <= 0) return nullptr;
    // The constructor is private so that no half-read object escapes; the descriptor closes with it.
    std::unique_ptr<MKVFile> file(new MKVFile(url, std::move(fd), static_cast<uint64_t>(status.st_size)));
    if (!file->readHeader()) return nullptr;
    return file;
}

// TrackNumbers are not checked for duplicates while reading, so with two equal numbers the earlier
// TrackEntry is found. The pointer leads into `tracks_` and lasts only as long as this object.
const MKVTrack* MKVFile::track(int64_t number) const {
    for (const MKVTrack& t : tracks_) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

size_t MKVFile::readInto(uint64_t offset, uint8_t* buffer, size_t count) const {
    // Besides answering early, this keeps `size_ - offset` below from wrapping around. In a file
    // of 1000 bytes, asking for 64 bytes at 990 becomes a read of 10.
    if (offset >= size_) return 0;
    return readAt(fd_.get(), buffer, static_cast<size_t>(std::min<uint64_t>(count, size_ - offset)), offset);
}

std::vector<uint8_t> MKVFile::read(uint64_t offset, int64_t count) const {
    // A negative count has to be turned away before the cast to unsigned, where it would become a
    // huge number and pass as a wish for the whole rest of the file.
    if (count < 1 || offset >= size_) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), size_ - offset)));
    // The buffer is sized for what the file should hold; a short read then shrinks it, so that
    // callers don't take the zero filling for file data.
    bytes.resize(readInto(offset, bytes.data(), bytes.size()));
    return bytes;
}

std::optional<MKVFile::Element> MKVFile::elementAt(uint64_t at, uint64_t parentEnd) const {
    // The limit is the nearer of the parent's end and the file's end, so a child can't reach into
    // its parent's next sibling whatever size it claims.
    const auto header = EBML::readHeader(fd_.get(), at, std::min(parentEnd, size_));
    if (!header) return std::nullopt;
    Element element;
    element.id = header->id;
    element.offset = at;
    element.dataStart = header->dataStart;
    element.dataEnd = header->dataEnd;
    element.unknownSize = header->unknownSize;
    // `dataEnd` is already clipped, so only the declared size can show that the file was cut
    // short. It is compared with the room left, since adding it to `dataStart` could overflow:
    // with 1000 bytes of file and data from 100, a size of 950 exceeds the 900 left. An element
    // that overruns its parent but not the file is not marked.
    element.pastEnd = !header->unknownSize && header->size > size_ - header->dataStart;
    return element;
}

void MKVFile::forEachChild(const Element& parent, const ChildVisitor& visit) const {
    uint64_t at = parent.dataStart;
    while (at < parent.dataEnd) {
        const auto child = elementAt(at, parent.dataEnd);
        // The order matters: a child of unknown size is still shown to the visitor, which is how
        // an open-ended Cluster gets noticed, and only then ends the walk, because nothing tells
        // where its next sibling starts.
        if (!child || !visit(*child) || child->unknownSize) return;
        at = child->dataEnd;
    }
}

// An element present with no data gives 0, not the default Matroska may define for it. The bytes
// 01 00 give 1 × 256 + 0 = 256.
uint64_t MKVFile::uint(const Element& element) const {
    if (element.unknownSize) return 0;
    uint8_t data[8];
    // The minimum keeps the read within the eight bytes of `data`, since an element may claim
    // more.
    const size_t got = readInto(element.dataStart, data, static_cast<size_t>(std::min<uint64_t>(element.dataSize(), 8)));
    uint64_t value = 0;
    for (size_t i = 0; i < got; ++i) value = (value << 8) | data[i];
    return value;
}

double MKVFile::floatValue(const Element& element) const {
    // EBML floats have four or eight bytes, or none for zero. Refusing other sizes here also keeps
    // the read within `data`.
    if (element.unknownSize || (element.dataSize() != 4 && element.dataSize() != 8)) return 0.0;
    uint8_t data[8];
    const size_t got = readInto(element.dataStart, data, static_cast<size_t>(element.dataSize()));
    uint64_t raw = 0;
    // Matroska stores floats big-endian. Building the integer by shifts and casting its bits gives
    // the same result on any host: 47 3B 80 00 becomes 0x473B8000, which is 48000.0.
    for (size_t i = 0; i < got; ++i) raw = (raw << 8) | data[i];
    if (got == 8) return std::bit_cast<double>(raw);
    if (got == 4) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    return 0.0;
}

// The two ways of having no data differ for callers: an unknown size gives an empty value, which
// replaces what a field had, while data over the limit gives nothing, and callers that test for
// this keep the earlier value.
std::optional<std::vector<uint8_t>> MKVFile::bytesValue(const Element& element) const {
    if (element.unknownSize) return std::vector<uint8_t>{};
    if (element.dataSize() > static_cast<uint64_t>(valueReadLimit)) return std::nullopt;
    return read(element.dataStart, static_cast<int64_t>(element.dataSize()));
}

std::optional<std::string> MKVFile::stringValue(const Element& element) const {
    const auto bytes = bytesValue(element);
    if (!bytes) return std::nullopt;
    // EBML strings may be padded with zero bytes, so the text ends at the first one, or at the end
    // of the data when there is none.
    const auto end = std::find(bytes->begin(), bytes->end(), uint8_t{0});
    return Text::sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), static_cast<size_t>(end - bytes->begin())));
}

// Fills the object during `open`. Damage inside the Segment is not a failure by itself, as the
// walks just end there; the answer is false only without a Segment or without a track.
bool MKVFile::readHeader() {
    // The Segment is the first top-level element with its ID; the EBML header's DocType is not read.
    // Before it, an element of unknown size leaves nothing to step over.
    std::optional<Element> segment;
    for (uint64_t at = 0; !segment;) {
        const auto element = elementAt(at, size_);
        if (!element) return false;
        if (element->id == ID::segment) {
            segment = element;
        } else {
            // An element that reaches the end of the file leaves no room for a Segment after it.
            // Otherwise `at` moves past its data, so each round makes headway.
            if (element->unknownSize || element->dataEnd >= size_) return false;
            at = element->dataEnd;
        }
    }
    segmentStart_ = segment->dataStart;
    segmentEnd_ = segment->dataEnd;
    endsEarly_ = segment->pastEnd;

    std::optional<double> duration;
    // The walk goes on past the clusters, header by header, so Tracks or Chapters written after
    // the media are found too. A Cluster of unknown size ends it, and whatever follows that one is
    // not read.
    forEachChild(*segment, [&](const Element& child) {
        const bool known = !child.unknownSize;
        if (child.id == ID::info && known) readInfo(child, duration);
        if (child.id == ID::tracks && known) readTracks(child);
        if (child.id == ID::chapters && known) readChapters(child);
        // The first Cluster is noted even when its size is unknown, so this test leaves out
        // `known`.
        if (child.id == ID::cluster && !firstClusterOffset_) firstClusterOffset_ = child.offset;
        if (child.id == ID::cluster && child.pastEnd) endsEarly_ = true;
        return true;
    });
    // Scaled only now, so that a TimestampScale after the Duration still applies. A Duration that is
    // not a finite number would reach plans and progress as nonsense; it counts as none.
    if (duration) {
        // Duration counts ticks of the timestamp scale, which is in nanoseconds: 5000 ticks at the
        // default scale of 1,000,000 are 5,000,000,000 ns, or 5 seconds.
        const double seconds = *duration * static_cast<double>(timecodeScale_) / 1'000'000'000.0;
        if (std::isfinite(seconds)) durationSeconds_ = seconds;
    }
    return !tracks_.empty();
}

// Leaves the Duration in raw ticks for `readHeader` to scale. When an element is repeated, the
// later one replaces the earlier.
void MKVFile::readInfo(const Element& info, std::optional<double>& duration) {
    forEachChild(info, [&](const Element& child) {
        if (child.id == ID::timestampScale) timecodeScale_ = uint(child);
        if (child.id == ID::duration) duration = floatValue(child);
        if (child.id == ID::title) {
            if (auto text = stringValue(child)) title_ = std::move(text);
        }
        return true;
    });
}

void MKVFile::readTracks(const Element& tracks) {
    forEachChild(tracks, [&](const Element& child) {
        // Entries are appended, so a second Tracks element adds its tracks to those of the first.
        if (child.id == ID::trackEntry && !child.unknownSize) tracks_.push_back(readTrackEntry(child));
        return true;
    });
}

// Starts from the defaults in `MKVTrack` and overwrites them as elements turn up, so an absent
// element needs no handling of its own. It touches no member of the file object; `readTracks`
// stores the result.
MKVTrack MKVFile::readTrackEntry(const Element& entry) const {
    MKVTrack track;
    // These two flags tell an element that is absent from one that says 0. The defaults can't be
    // set on the spot because TrackType may come after the Audio element.
    bool hasChannels = false;
    bool hasSampleRate = false;
    forEachChild(entry, [&](const Element& child) {
        switch (child.id) {
        case ID::trackNumber: setSigned(track.number, uint(child)); break;
        case ID::trackUID: track.uid = uint(child); break;
        case ID::trackType: setSigned(track.type, uint(child)); break;
        case ID::codecID:
            if (auto text = stringValue(child)) track.codecID = std::move(*text);
            break;
        case ID::language:
            if (auto text = stringValue(child)) track.language = std::move(*text);
            break;
        case ID::languageBCP47:
            // Replaces only the default or an explicit "eng" before it; a Language after it wins.
            if (track.language == "eng" || track.language.empty()) {
                if (auto text = stringValue(child)) track.language = std::move(*text);
            }
            break;
        case ID::name:
            if (auto text = stringValue(child)) track.name = std::move(text);
            break;
        case ID::flagDefault: track.isDefault = uint(child) != 0; break;
        case ID::flagForced: track.isForced = uint(child) != 0; break;
        case ID::flagEnabled: track.isEnabled = uint(child) != 0; break;
        case ID::codecPrivate:
            if (auto bytes = bytesValue(child)) track.codecPrivate = std::move(*bytes);
            break;
        case ID::defaultDuration: track.defaultDurationNs = uint(child); break;
        case ID::codecDelay: track.codecDelayNs = uint(child); break;
        case ID::seekPreRoll: track.seekPreRollNs = uint(child); break;
        case ID::video:
            if (child.unknownSize) break;
            forEachChild(child, [&](const Element& video) {
                if (video.id == ID::pixelWidth) setSigned(track.pixelWidth, uint(video));
                if (video.id == ID::pixelHeight) setSigned(track.pixelHeight, uint(video));
                // Returning true here moves on to the next child of Video; only a Colour element
                // of known size goes on to the inner walk.
                if (video.id != ID::colour || video.unknownSize) return true;
                forEachChild(video, [&](const Element& colour) {
                    if (colour.id == ID::bitsPerChannel) setSigned(track.bitsPerChannel, uint(colour));
                    if (colour.id == ID::transferCharacteristics) {
                        const uint64_t transfer = uint(colour);
                        // Only ever set, not cleared, so either sign of HDR is enough, and a later
                        // SDR transfer value doesn't undo mastering metadata seen before it.
                        if (transfer == transferPQ || transfer == transferHLG) track.hasHDRColour = true;
                    }
                    if (colour.id == ID::masteringMetadata) track.hasHDRColour = true;
                    return true;
                });
                return true;
            });
            break;
        case ID::audio:
            if (child.unknownSize) break;
            forEachChild(child, [&](const Element& audio) {
                if (audio.id == ID::channels) {
                    setSigned(track.channels, uint(audio));
                    hasChannels = true;
                }
                if (audio.id == ID::samplingFrequency) {
                    track.sampleRate = floatValue(audio);
                    hasSampleRate = true;
                }
                if (audio.id == ID::bitDepth) setSigned(track.bitDepth, uint(audio));
                return true;
            });
            break;
        case ID::blockAdditionMapping:
            if (child.unknownSize) break;
            forEachChild(child, [&](const Element& mapping) {
                if (mapping.id == ID::blockAddIDType) {
                    const uint64_t type = uint(mapping);
                    // A track may carry several mappings, each with its own type; one match is
                    // enough, and later mappings of other types leave it standing.
                    if (type == dolbyVisionConfig || type == dolbyVisionConfigExtended) track.hasDolbyVisionConfig = true;
                }
                return true;
            });
            break;
        case ID::contentEncodings:
            if (!child.unknownSize) track.contentEncodings = readContentEncodings(child);
            break;
        default: break;
        }
        return true;
    });
    // Matroska's own defaults for a sound track: mkvmerge leaves Channels out for mono.
    if (track.type == audioType) {
        // Runs only when the element was missing, so a Channels element that says 0 stays 0.
        if (!hasChannels) track.channels = 1;
        if (!hasSampleRate) track.sampleRate = 8000.0;
    }
    // Undone after the walk, since the encodings may come after the CodecPrivate.
    if (!track.codecPrivate.empty()) {
        // The budget limits what the decoding steps may produce. Without it a small compressed
        // CodecPrivate could inflate to far more than the limit its stored form has passed.
        int64_t budget = valueReadLimit;
        auto decoded = decode(std::move(track.codecPrivate), track.contentEncodings,
                              MKVContentEncoding::codecPrivateScope, budget);
        // The stored bytes were moved into `decode`, so the field has to be assigned on failure
        // too. Leaving it empty keeps still-encoded bytes from passing for a usable CodecPrivate.
        track.codecPrivate = decoded ? std::move(*decoded) : std::vector<uint8_t>{};
    }
    return track;
}

// Collects the encodings in file order and then sorts them into the order of undoing. With orders
// 0 and 1, the encoding of order 1 comes first in the result. Equal orders keep their place in the
// file.
std::vector<MKVContentEncoding> MKVFile::readContentEncodings(const Element& encodings) const {
    std::vector<MKVContentEncoding> result;
    forEachChild(encodings, [&](const Element& child) {
        if (child.id != ID::contentEncoding || child.unknownSize) return true;
        MKVContentEncoding encoding;
        // Kept until the whole encoding is read, since ContentCompAlgo may come after the
        // settings. Only header stripping needs the settings, so for other algorithms settings
        // that were not read do no harm.
        bool settingsUnread = false;
        forEachChild(child, [&](const Element& field) {
            if (field.id == ID::contentEncodingOrder) encoding.order = uint(field);
            if (field.id == ID::contentEncodingScope) encoding.scope = uint(field);
            if (field.id == ID::contentEncodingType) encoding.type = uint(field);
            if (field.id != ID::contentCompression || field.unknownSize) return true;
            forEachChild(field, [&](const Element& compression) {
                if (compression.id == ID::contentCompAlgo) encoding.algorithm = uint(compression);
                if (compression.id == ID::contentCompSettings) {
                    auto bytes = bytesValue(compression);
                    settingsUnread = !bytes;
                    if (bytes) encoding.strippedBytes = std::move(*bytes);
                }
                return true;
            });
            return true;
        });
        // Frames whose stripped header can't be read can't be rebuilt: the encoding becomes one of an
        // unknown kind, which no frame gets past.
        if (settingsUnread && encoding.algorithm == MKVContentEncoding::headerStripping)
            encoding.algorithm = std::numeric_limits<uint64_t>::max();
        result.push_back(std::move(encoding));
        return true;
    });
    // The encoding applied last has the highest order and is undone first.
    std::stable_sort(result.begin(), result.end(),
                     [](const MKVContentEncoding& a, const MKVContentEncoding& b) { return a.order > b.order; });
    return result;
}

// Works in two passes: the first gathers every edition with its flags, the second reads the
// chapters. One pass would not do, because a later edition may carry the default flag and because
// flags may follow the atoms within an edition.
void MKVFile::readChapters(const Element& chapters) {
    // Players follow the first edition flagged as the default, or the first edition without one,
    // choosing among the visible editions while there is one: a hidden edition is offered to no one.
    // Its chapters are the file's; when it has no visible chapter, those of the first other edition
    // that may be chosen and has one. The chapters of several editions are never mixed.
    struct Edition {
        // Only the element's position and size are kept, so the chapters of editions that aren't
        // chosen need not be read.
        Element element;
        bool isDefault = false;
        bool isOrdered = false;
        bool isHidden = false;
    };
    std::vector<Edition> editions;
    forEachChild(chapters, [&](const Element& element) {
        if (element.id != ID::editionEntry || element.unknownSize) return true;
        // The reference stays valid because the inner walk adds nothing to `editions`; growing the
        // vector could move its entries.
        Edition& edition = editions.emplace_back(Edition{element});
        forEachChild(element, [&](const Element& flag) {
            if (flag.id == ID::editionFlagDefault) edition.isDefault = uint(flag) == 1;
            if (flag.id == ID::editionFlagOrdered) edition.isOrdered = uint(flag) == 1;
            if (flag.id == ID::editionFlagHidden) edition.isHidden = uint(flag) != 0;
            return true;
        });
        return true;
    });
    // The test guards the erasing: when every edition is hidden, they all stay as candidates
    // instead of leaving the file without chapters.
    if (std::any_of(editions.begin(), editions.end(), [](const Edition& e) { return !e.isHidden; }))
        std::erase_if(editions, [](const Edition& e) { return e.isHidden; });
    const auto followed = std::find_if(editions.begin(), editions.end(), [](const Edition& e) { return e.isDefault; });
    // Moves the followed edition to the front and keeps the order of the rest: A, B, C with C as
    // the default becomes C, A, B. The loop below can then simply try them in turn.
    if (followed != editions.end()) std::rotate(editions.begin(), followed, followed + 1);
    // Taken from the followed edition before the fallback below, so it holds even when the
    // chapters come from another edition.
    ordered_ = !editions.empty() && editions.front().isOrdered;
    for (const Edition& edition : editions) {
        // The first edition that gives at least one chapter ends the search. One with only hidden
        // or disabled chapters adds nothing, and the next is tried.
        if (!chapters_.empty()) break;
        forEachChild(edition.element, [&](const Element& atom) {
            if (atom.id == ID::chapterAtom && !atom.unknownSize) readChapterAtoms(atom);
            return true;
        });
    }
    // Stable: equal starts keep the order they were read in, an atom before its nested atoms.
    std::stable_sort(chapters_.begin(), chapters_.end(),
                     [](const MKVChapter& a, const MKVChapter& b) { return a.startNs < b.startNs; });
}

// Appends the chapters of one top-level atom and those nested in it to `chapters_`, leaving the
// sorting by start to `readChapters`.
void MKVFile::readChapterAtoms(const Element& top) {
    // An explicit stack rather than recursion: a chapter element of a few megabytes can nest hundreds
    // of thousands of levels. Each atom comes before its nested atoms, and those in their order.
    std::vector<Element> pending{top};
    while (!pending.empty()) {
        // A copy, not a reference, because the next line destroys the entry on the stack.
        const Element atom = pending.back();
        pending.pop_back();
        MKVChapter chapter;
        bool hidden = false;
        bool enabled = true;
        bool hasTitle = false;
        // Nested atoms are held back until this one is fully read, since the flag that disables
        // it, and them with it, may come after them.
        std::vector<Element> nested;
        forEachChild(atom, [&](const Element& child) {
            if (child.id == ID::chapterTimeStart) chapter.startNs = uint(child);
            if (child.id == ID::chapterFlagHidden) hidden = uint(child) != 0;
            if (child.id == ID::chapterFlagEnabled) enabled = uint(child) != 0;
            if (child.id == ID::chapterAtom && !child.unknownSize) nested.push_back(child);
            if (child.id != ID::chapterDisplay || child.unknownSize) return true;
            // The first ChapString and the first ChapLanguage of any display of the atom count.
            forEachChild(child, [&](const Element& display) {
                if (display.id == ID::chapString && !hasTitle) {
                    // `hasTitle` is set only when the text was read, so a ChapString over the size
                    // limit is passed over and the next one gets its chance. An empty ChapString
                    // does count as the title.
                    if (auto text = stringValue(display)) {
                        chapter.title = std::move(*text);
                        hasTitle = true;
                    }
                }
                // A language over the size limit leaves the field absent, so the next ChapLanguage
                // is still tried.
                if (display.id == ID::chapLanguage && !chapter.language) chapter.language = stringValue(display);
                return true;
            });
            return true;
        });
        // Players skip the whole of a disabled chapter, the chapters within it too; a hidden one is
        // only not offered, and its nested chapters still are.
        if (!enabled) continue;
        if (!hidden) chapters_.push_back(std::move(chapter));
        // The last entry is taken first, so the nested atoms go on in reverse. For an atom with A
        // and B, B is pushed before A; A comes off next, and atoms within A are handled before B.
        pending.insert(pending.end(), nested.rbegin(), nested.rend());
    }
}

}  // namespace corvel

// Must agree with `MKVTrack::operator==`: equal tracks need equal hashes. The fields mixed in here
// are the ones that comparison looks at. A field that takes no part in the comparison must not be
// added, or equal tracks could land in different buckets.
size_t std::hash<corvel::MKVTrack>::operator()(const corvel::MKVTrack& track) const noexcept {
    size_t seed = 0;
    // Each step also shifts the seed it got from the steps before, so the order counts: exchanging
    // the values of two fields, such as width and height, normally gives another hash.
    const auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    const auto mixOptional = [&mix](const auto& value) {
        // Mixing in the presence first sets an absent value apart from a present one that hashes
        // to 0, such as a bit depth of 0.
        mix(value.has_value());
        if (value) mix(std::hash<std::remove_cvref_t<decltype(*value)>>{}(*value));
    };
    mix(std::hash<int64_t>{}(track.number));
    mix(std::hash<uint64_t>{}(track.uid));
    mix(std::hash<int64_t>{}(track.type));
    mix(std::hash<std::string>{}(track.codecID));
    mix(std::hash<std::string>{}(track.language));
    mixOptional(track.name);
    mix(track.isDefault);
    mix(track.isForced);
    mix(track.isEnabled);
    // The standard library has no hash for a vector of bytes, so the bytes are viewed as text
    // without copying. The length is passed along, so zero bytes inside don't cut it short.
    mix(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(track.codecPrivate.data()), track.codecPrivate.size())));
    mix(std::hash<int64_t>{}(track.pixelWidth));
    mix(std::hash<int64_t>{}(track.pixelHeight));
    mixOptional(track.bitsPerChannel);
    mix(track.hasHDRColour);
    mix(std::hash<int64_t>{}(track.channels));
    mix(std::hash<double>{}(track.sampleRate));
    mixOptional(track.bitDepth);
    mixOptional(track.defaultDurationNs);
    mix(track.hasDolbyVisionConfig);
    mix(std::hash<uint64_t>{}(track.codecDelayNs));
    mix(std::hash<uint64_t>{}(track.seekPreRollNs));
    // The encodings go in by their order in the vector, which equality compares as well. The count
    // is not mixed in, but each entry changes the seed through five more steps.
    for (const auto& encoding : track.contentEncodings) {
        mix(std::hash<uint64_t>{}(encoding.order));
        mix(std::hash<uint64_t>{}(encoding.scope));
        mix(std::hash<uint64_t>{}(encoding.type));
        mix(std::hash<uint64_t>{}(encoding.algorithm));
        mix(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(encoding.strippedBytes.data()),
                                                           encoding.strippedBytes.size())));
    }
    return seed;
}
