#include "tagging/tag_builder.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "foundation/details_text.h"
#include "foundation/item_kinds.h"
#include "foundation/mp4_box.h"
#include "foundation/text.h"
#include "tagging/picture_check.h"

namespace corvel::TagBuilder {

using IlstEditor::Atom;

namespace {

constexpr std::array<const char*, 3> kCrewKeys{"cast", "directors", "screenwriters"};

bool holdsCover(const std::vector<Atom>& items) {
    return std::any_of(items.begin(), items.end(), [](const Atom& atom) { return atom.name == "covr"; });
}

constexpr std::string_view kPlistHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Whether XML 1.0 allows the character that begins `bytes[at]` (a valid UTF-8 sequence), and its
// length. XML has no way at all to write the C0 controls other than tab and line ends, nor U+FFFE
// and U+FFFF, not even as references.
std::pair<bool, size_t> xmlCharacter(std::string_view bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r', 1};
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    const bool noncharacter = length == 3 && lead == 0xEF && static_cast<unsigned char>(bytes[at + 1]) == 0xBF &&
                              static_cast<unsigned char>(bytes[at + 2]) >= 0xBE;
    return {!noncharacter, length};
}

// Text as XML character data. It may come from anywhere (a catalogue, the user's edits, a file's
// old list), so whatever XML cannot hold is left out rather than written into an item no reader
// could parse.
std::string escaped(std::string_view raw) {
    const std::string text = Text::isValidUtf8(raw) ? std::string(raw) : Text::sanitizeUtf8(raw);
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto [allowed, length] = xmlCharacter(text, at);
        if (allowed) {
            switch (text[at]) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                // A bare CR would be read back as a line feed.
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    out.append(text, at, length);
            }
        }
        at += length;
    }
    return out;
}

size_t codePoints(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The names an item holds: the first DetailsLoader::namesKept, joined with ", ", as many whole
// names as keep the text within a line's limit; a first name longer than that alone is cut there.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    size_t length = 0;
    for (const auto& name : DetailsLoader::firstNames(names)) {
        const size_t added = codePoints(name) + (out.empty() ? 0 : 2);
        if (length + added > CatalogueText::lineLimit) {
            if (out.empty()) out = Text::plainText(name, CatalogueText::lineLimit, Text::LineBreaks::toSpaces);
            break;
        }
        if (!out.empty()) out += ", ";
        out += name;
        length += added;
    }
    return out;
}

bool isFreeform(const Atom& atom, std::string_view name) {
    if (atom.name != "----") return false;
    auto found = freeformName(atom);
    return found && *found == name;
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Calls `visit` with each key and value of a dictionary, in the dictionary's order.
template <typename Visit>
void forEachEntry(plist_t dict, Visit visit) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, iter, &key, &item);
        const std::string name = key ? key : "";
        free(key);
        if (!item) break;
        visit(name, item);
    }
    free(iter);
}

// Whether a value lies more than `levels` deep in `root`, the root itself being the first level.
// The values still to visit are kept in a list of their own, not on the call stack.
bool nestsDeeperThan(plist_t root, size_t levels) {
    std::vector<std::pair<plist_t, size_t>> waiting{{root, 1}};
    while (!waiting.empty()) {
        const auto [node, level] = waiting.back();
        waiting.pop_back();
        if (level > levels) return true;
        if (plist_get_node_type(node) == PLIST_DICT) {
            forEachEntry(node, [&](const std::string&, plist_t item) { waiting.emplace_back(item, level + 1); });
        } else if (plist_get_node_type(node) == PLIST_ARRAY) {
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i) waiting.emplace_back(plist_array_get_item(node, i), level + 1);
        }
    }
    return false;
}

// A cast-and-crew property list as read from its text: its dictionary, or none and `unread` when the
// text holds something that is no dictionary property list (one that doesn't parse, or another kind
// of value), or is larger or nests deeper than such a list does.
struct ReadList {
    PlistPtr dict;
    bool unread = false;
};

// Every cast-and-crew list, the file's own and the new one, is read here, so whatever walks a
// dictionary afterwards (merging, copying, writing) walks one of at most `maxListDepth` levels.
ReadList readDictionary(std::string_view text) {
    if (text.empty()) return {};
    // The size bounds how deep the property-list library nests (and, freeing, recurses) before
    // the depth can be measured.
    if (text.size() > maxListBytes) return {nullptr, true};
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    PlistPtr owned(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT || nestsDeeperThan(root, maxListDepth)) return {nullptr, true};
    return {std::move(owned), false};
}

// Writes any property-list value as XML; the property list writer of this program. What it writes
// was read by readDictionary, so its recursion and its indent go no deeper than maxListDepth.
class PlistWriter {
public:
    std::string document(plist_t dict) {
        out_ = kPlistHeader;
        value(dict, 0);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    void line(int depth, std::string_view text) {
        out_.append(static_cast<size_t>(depth), '\t');
        out_ += text;
        out_ += '\n';
    }

    void value(plist_t node, int depth) {
        switch (plist_get_node_type(node)) {
            case PLIST_DICT: {
                line(depth, "<dict>");
                forEachEntry(node, [&](const std::string& key, plist_t item) {
                    line(depth + 1, "<key>" + escaped(key) + "</key>");
                    value(item, depth + 1);
                });
                line(depth, "</dict>");
                return;
            }
            case PLIST_ARRAY: {
                const uint32_t count = plist_array_get_size(node);
                if (count == 0) return line(depth, "<array/>");
                line(depth, "<array>");
                for (uint32_t i = 0; i < count; ++i) value(plist_array_get_item(node, i), depth + 1);
                line(depth, "</array>");
                return;
            }
            case PLIST_STRING:
            case PLIST_KEY: {
                char* text = nullptr;
                if (plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &text);
                else plist_get_key_val(node, &text);
                line(depth, "<string>" + escaped(text ? text : "") + "</string>");
                free(text);
                return;
            }
            case PLIST_BOOLEAN: {
                uint8_t flag = 0;
                plist_get_bool_val(node, &flag);
                return line(depth, flag ? "<true/>" : "<false/>");
            }
            case PLIST_UINT: {
                // The library keeps integers as 64 bits and reads them back as signed unless they
                // only fit unsigned; writing them signed keeps negative numbers.
                uint64_t number = 0;
                plist_get_uint_val(node, &number);
                return line(depth, fmt::format("<integer>{}</integer>", static_cast<int64_t>(number)));
            }
            case PLIST_REAL: {
                double number = 0;
                plist_get_real_val(node, &number);
                return line(depth, fmt::format("<real>{}</real>", number));
            }
            case PLIST_DATE: {
                int32_t seconds = 0;
                int32_t micros = 0;
                plist_get_date_val(node, &seconds, &micros);
                // Property-list dates count from 2001-01-01.
                const time_t unix = static_cast<time_t>(seconds) + 978307200;
                std::tm parts{};
                gmtime_r(&unix, &parts);
                char text[32];
                std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
                return line(depth, std::string("<date>") + text + "</date>");
            }
            case PLIST_DATA: {
                char* bytes = nullptr;
                uint64_t length = 0;
                plist_get_data_val(node, &bytes, &length);
                std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
                const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                                    reinterpret_cast<const unsigned char*>(bytes),
                                                    static_cast<int>(length));
                free(bytes);
                encoded.resize(static_cast<size_t>(std::max(written, 0)));
                return line(depth, "<data>" + encoded + "</data>");
            }
            case PLIST_UID: {
                uint64_t uid = 0;
                plist_get_uid_val(node, &uid);
                line(depth, "<dict>");
                line(depth + 1, "<key>CF$UID</key>");
                line(depth + 1, fmt::format("<integer>{}</integer>", uid));
                return line(depth, "</dict>");
            }
            default:
                throw std::runtime_error("unknown property-list value");
        }
    }

    std::string out_;
};

std::set<std::string> writtenCodes(bool isFreeform) {
    std::set<std::string> codes;
    for (const ItemKind& kind : itemKinds())
        if (kind.isWritten && kind.isFreeform == isFreeform) codes.emplace(kind.code);
    return codes;
}

}  // namespace

const std::set<std::string>& managed() {
    static const std::set<std::string> types = writtenCodes(false);
    return types;
}

const std::set<std::string>& managedFreeform() {
    static const std::set<std::string> names = writtenCodes(true);
    return names;
}

std::optional<std::string> freeformName(const Atom& atom) {
    if (atom.name != "----") return std::nullopt;
    const Bytes& bytes = atom.bytes;
    for (const Box& b : children(bytes, 8, static_cast<int64_t>(bytes.size()))) {
        if (b.type != "name") continue;
        // A name box too short for its version and flags reads as the empty name.
        if (b.payloadSize() < 4) return std::string();
        const auto* first = reinterpret_cast<const char*>(bytes.data() + b.start + 4);
        return Text::sanitizeUtf8(std::string_view(first, static_cast<size_t>(b.end - b.start - 4)));
    }
    return std::nullopt;
}

std::string extc(const Details& details) {
    static const std::map<std::string, int> tv{{"TV-Y", 100},  {"TV-Y7", 200}, {"TV-G", 300},
                                               {"TV-PG", 400}, {"TV-14", 500}, {"TV-MA", 600}};
    static const std::map<std::string, int> film{{"G", 100}, {"PG", 200}, {"PG-13", 300}, {"R", 400}, {"NC-17", 500}};
    const bool isTV = details.kind == MediaKind::tv;
    const auto& table = isTV ? tv : film;
    auto found = table.find(details.rating);
    return fmt::format("{}{}|{}|", isTV ? "us-tv|" : "mpaa|", details.rating, found == table.end() ? 0 : found->second);
}

std::optional<std::string> movieInfo(const Details& details) {
    const std::array<const std::vector<std::string>*, 3> lists{&details.cast, &details.directors, &details.writers};
    std::string sections;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (lists[i]->empty()) continue;
        sections += fmt::format("\t<key>{}</key>\n\t<array>\n", kCrewKeys[i]);
        for (const auto& name : DetailsLoader::firstNames(*lists[i]))
            sections += "\t\t<dict>\n\t\t\t<key>name</key>\n\t\t\t<string>" + escaped(name) + "</string>\n\t\t</dict>\n";
        sections += "\t</array>\n";
    }
    if (sections.empty()) return std::nullopt;
    return std::string(kPlistHeader) + "<dict>\n" + sections + "</dict>\n</plist>\n";
}

std::optional<IlstEditor::CoverImage> cover(std::string_view pictureBytes) {
    const std::optional<PictureCheck::Format> format = PictureCheck::readable(pictureBytes);
    if (!format) return std::nullopt;
    return IlstEditor::CoverImage{Bytes(pictureBytes.begin(), pictureBytes.end()),
                                  *format == PictureCheck::Format::png};
}

std::string_view summary(const std::vector<Atom>& items) {
    return holdsCover(items) ? detailsAndCoverSummary : detailsSummary;
}

std::vector<Atom> atoms(const Details& details, const std::optional<IlstEditor::CoverImage>& artwork) {
    std::vector<Atom> items;
    auto addText = [&items](std::string_view type, const std::string& value) {
        if (!value.empty()) items.push_back(IlstEditor::text(type, value));
    };
    const bool isTV = details.kind == MediaKind::tv;

    addText("\u00A9nam", details.title);
    addText("\u00A9ART", joined(details.directors));
    addText("\u00A9wrt", joined(details.writers));
    addText("\u00A9gen", details.genre);
    // A plain date is written as noon UTC so that no time zone moves it to another day.
    addText("\u00A9day", Text::graphemeCount(details.releaseDate) == 10 ? details.releaseDate + "T12:00:00Z"
                                                                        : details.releaseDate);
    addText("desc", DetailsLoader::shorten(details.description, 255));
    addText("ldes", details.longDescription.empty() ? details.description : details.longDescription);
    items.push_back(IlstEditor::integer("stik", isTV ? 10 : 9, 1));
    if (isTV) {
        addText("tvsh", details.show);
        addText("aART", details.show);
        if (details.season) {
            items.push_back(IlstEditor::integer("tvsn", *details.season, 4));
            addText("\u00A9alb", fmt::format("{}, Season {}", details.show, *details.season));
        }
        if (details.episode) {
            items.push_back(IlstEditor::integer("tves", *details.episode, 4));
            // Data type 0 (no declared type): 2 zero bytes, the episode in 16 bits, a total of 0
            // and 2 reserved bytes.
            const auto number = static_cast<uint16_t>(*details.episode);
            Bytes payload = IlstEditor::be32(0);
            const Bytes zero = IlstEditor::be32(0);
            payload.insert(payload.end(), zero.begin(), zero.end());
            const Bytes value{0, 0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), 0, 0, 0, 0};
            payload.insert(payload.end(), value.begin(), value.end());
            items.push_back({"trkn", IlstEditor::box("trkn", IlstEditor::box("data", payload))});
        }
    }
    if (!details.rating.empty()) items.push_back(IlstEditor::freeform("iTunEXTC", extc(details)));
    if (auto info = movieInfo(details)) items.push_back(IlstEditor::freeform("iTunMOVI", *info));
    if (artwork) items.push_back(IlstEditor::covers({*artwork}));
    return items;
}

namespace {

// mergeMovi, and whether the file's old list held something that couldn't be read.
struct MergedList {
    std::optional<std::string> text;
    bool oldUnread = false;
};

MergedList mergeLists(std::string_view old, const std::optional<std::string>& fresh) {
    ReadList read = readDictionary(old);
    if (!read.dict) return {std::nullopt, read.unread};
    PlistPtr incoming = fresh ? readDictionary(*fresh).dict : nullptr;
    plist_t dict = read.dict.get();
    for (const char* key : kCrewKeys) {
        plist_t value = incoming ? plist_dict_get_item(incoming.get(), key) : nullptr;
        if (value) plist_dict_set_item(dict, key, plist_copy(value));
        else if (plist_dict_get_item(dict, key)) plist_dict_remove_item(dict, key);
    }

    std::vector<std::string> emptyArrays;
    forEachEntry(dict, [&emptyArrays](const std::string& key, plist_t item) {
        if (plist_get_node_type(item) == PLIST_ARRAY && plist_array_get_size(item) == 0) emptyArrays.push_back(key);
    });
    for (const auto& key : emptyArrays) plist_dict_remove_item(dict, key.c_str());
    if (plist_dict_get_size(dict) == 0) return {};

    try {
        return {Text::sanitizeUtf8(PlistWriter().document(dict))};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::optional<std::string> mergeMovi(std::string_view old, const std::optional<std::string>& fresh) {
    return mergeLists(old, fresh).text;
}

std::vector<Atom> merge(const std::vector<Atom>& existing, std::vector<Atom> fresh, std::vector<std::string>* notes) {
    auto fileMovi = std::find_if(existing.begin(), existing.end(),
                                 [](const Atom& atom) { return isFreeform(atom, "iTunMOVI"); });
    if (fileMovi != existing.end()) {
        auto newMovi =
            std::find_if(fresh.begin(), fresh.end(), [](const Atom& atom) { return isFreeform(atom, "iTunMOVI"); });
        std::optional<std::string> newText;
        if (newMovi != fresh.end()) newText = IlstEditor::textValue(*newMovi);
        // A list that is no text can't be read either.
        const std::optional<std::string> oldText = IlstEditor::textValue(*fileMovi);
        MergedList merged = oldText ? mergeLists(*oldText, newText) : MergedList{std::nullopt, true};
        if (merged.oldUnread && notes) notes->emplace_back(unreadableMovieInfoNote);
        if (merged.text) {
            Atom item = IlstEditor::freeform("iTunMOVI", *merged.text);
            if (newMovi != fresh.end())
                *newMovi = std::move(item);
            else
                fresh.push_back(std::move(item));
        }
    }

    const bool keepCover = !holdsCover(fresh);
    std::vector<Atom> result;
    for (const Atom& atom : existing) {
        bool keep = false;
        if (auto name = freeformName(atom)) keep = !managedFreeform().contains(*name);
        else if (atom.name == "covr") keep = keepCover;
        else keep = !managed().contains(atom.name);
        if (keep) result.push_back(atom);
    }
    result.insert(result.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    return result;
}

}  // namespace corvel::TagBuilder
