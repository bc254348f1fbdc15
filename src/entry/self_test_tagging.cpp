// Self-test areas 8 and 9: the metadata items built for an episode and in-place metadata-block
// editing on made-up files.
#include <fmt/format.h>
#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "entry/self_test.h"
#include "foundation/key_store.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "tagging/details.h"
#include "tagging/details_loader.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_builder.h"

namespace corvel::SelfTest::Areas {

namespace {

namespace fs = std::filesystem;
using IlstEditor::Atom;

// An item is known by its type, a freeform item by its inner name.
std::string itemName(const Atom& atom) {
    if (atom.name != "----") return atom.name;
    return TagBuilder::freeformName(atom).value_or("----");
}

const Atom* firstNamed(const std::vector<Atom>& atoms, const std::string& name) {
    const auto found = std::find_if(atoms.begin(), atoms.end(), [&](const Atom& a) { return itemName(a) == name; });
    return found == atoms.end() ? nullptr : &*found;
}

bool isPropertyList(const std::string& text) {
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    const bool accepted = root != nullptr;
    if (root) plist_free(root);
    return accepted;
}

void tagItems(Checker& checker, Context&) {
    std::string longDescription;
    for (int i = 0; i < 80; ++i) longDescription += "word ";
    Details episode;
    episode.kind = MediaKind::tv;
    episode.title = "The Good Son";
    episode.description = DetailsLoader::shorten(longDescription, 255);
    episode.longDescription = longDescription;
    episode.cast = {"Kelsey Grammer", "David Hyde & Co <x>"};
    episode.rating = "TV-PG";
    episode.show = "Frasier";
    episode.season = 1;
    episode.episode = 1;
    const IlstEditor::CoverImage artwork{Bytes{0xFF, 0xD8, 0x01, 0x02, 0x03}, false};

    const std::vector<Atom> atoms = TagBuilder::atoms(episode, artwork);
    std::vector<std::string> names;
    for (const Atom& atom : atoms) names.push_back(itemName(atom));
    const auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };

    const char* expected[] = {"©nam", "tvsh", "tvsn", "tves", "stik", "iTunEXTC", "iTunMOVI", "covr", "desc", "ldes"};
    checker.check("tag items for an episode", std::all_of(std::begin(expected), std::end(expected), has));

    const Atom* desc = firstNamed(atoms, "desc");
    const auto descText = desc ? IlstEditor::textValue(*desc) : std::nullopt;
    checker.check("short description is at most 255", descText && Text::graphemeCount(*descText) <= 255);

    const Atom* extc = firstNamed(atoms, "iTunEXTC");
    const auto extcText = extc ? IlstEditor::textValue(*extc) : std::nullopt;
    checker.check("rating item", extcText == "us-tv|TV-PG|400|");

    checker.check("no account tags built", std::none_of(names.begin(), names.end(), [](const std::string& name) {
                      return IlstEditor::personal().count(name) > 0;
                  }));

    const Atom* movi = firstNamed(atoms, "iTunMOVI");
    const auto moviText = movi ? IlstEditor::textValue(*movi) : std::nullopt;
    checker.check("cast list is valid XML with escaping",
                  moviText && isPropertyList(*moviText) && moviText->find("&amp;") != std::string::npos);
}

// One top-level box with a 32-bit size.
Bytes box(std::string_view type, const Bytes& payload) { return IlstEditor::box(type, payload); }

Bytes textItem(std::string_view type, std::string_view text) {
    Bytes data = IlstEditor::be32(1);
    const Bytes locale = IlstEditor::be32(0);
    data.insert(data.end(), locale.begin(), locale.end());
    data.insert(data.end(), text.begin(), text.end());
    return box(type, box("data", data));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes mediaPattern() {
    Bytes media(5000);
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i % 251);
    return media;
}

// A small MP4 of one of the layouts the editor must handle.
Bytes synthetic(bool front, uint64_t padding, bool tagged, uint64_t trailing) {
    const Bytes ftyp = box("ftyp", join({Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0}, Bytes{'i', 's', 'o', 'm', 'i', 's', 'o', '2'}}));
    Bytes moovPayload = join({box("mvhd", Bytes(100, 0x07)), box("trak", Bytes(300, 0x09))});
    if (tagged) {
        const Bytes ilst = box("ilst", join({textItem("©nam", "Old"), textItem("apID", "someone@example.com"),
                                             textItem("hdvd", "x")}));
        const Bytes meta = box("meta", join({Bytes(4, 0), box("hdlr", Bytes(25, 0)), ilst}));
        moovPayload = join({moovPayload, box("udta", meta)});
    }
    const Bytes moov = box("moov", moovPayload);
    const Bytes mdat = box("mdat", mediaPattern());
    const auto freeBox = [](uint64_t size) { return size == 0 ? Bytes{} : box("free", Bytes(size - 8, 0)); };
    return front ? join({ftyp, moov, freeBox(padding), mdat}) : join({ftyp, mdat, moov, freeBox(trailing)});
}

std::optional<Bytes> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool containsRun(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void metadataBlocks(Checker& checker, Context& context) {
    struct Layout {
        const char* name;
        bool front;
        uint64_t padding;
        bool tagged;
        uint64_t trailing;
        bool hasRoom;
    };
    const Layout layouts[] = {
        {"moov last, tagged", false, 0, true, 0, true},
        {"moov last, untagged", false, 0, false, 0, true},
        {"moov last then big free", false, 0, true, 9000, true},
        {"moov last then small free", false, 0, true, 100, true},
        {"moov first with room", true, 8000, true, 0, true},
        {"moov first, untagged, with room", true, 8000, false, 0, true},
        {"moov first, no room", true, 0, true, 0, false},
    };
    const Bytes newIlst = IlstEditor::ilstBox(
        {IlstEditor::text("©nam", "A much longer title than before"), IlstEditor::covers({{Bytes(3000, 0x01), false}})});
    const Bytes media = mediaPattern();
    const fs::path& scratch = context.scratch();

    for (const Layout& layout : layouts) {
        std::string fileName;
        for (const char* c = layout.name; *c; ++c)
            if (*c != ',') fileName += *c == ' ' ? '-' : *c;
        const fs::path file = scratch / (fileName + ".mp4");
        writeWhole(file, synthetic(layout.front, layout.padding, layout.tagged, layout.trailing));
        const auto before = readWhole(file);
        const std::string name = layout.name;
        try {
            const IlstEditor::Plan plan = IlstEditor::plan(file, newIlst);
            checker.check(name + ": has room", layout.hasRoom);
            IlstEditor::apply(plan, file);
            const IlstEditor::Layout after = IlstEditor::layout(file);
            const auto afterBytes = readWhole(file);
            const auto items = IlstEditor::currentIlst(file);
            const auto title = std::find_if(items.begin(), items.end(), [](const Atom& a) { return a.name == "©nam"; });
            const bool readBack = title != items.end() &&
                                  IlstEditor::textValue(*title) == "A much longer title than before" && afterBytes &&
                                  containsRun(*afterBytes, media) && after.total == afterBytes->size();
            checker.check(name + ": new tags read back, media data identical", readBack);

            IlstEditor::Plan undo = plan;
            std::swap(undo.region, undo.oldRegion);
            undo.newTotal = plan.layout.total;
            undo.newMoovSize = plan.layout.moovSize;
            IlstEditor::apply(undo, file);
            checker.check(name + ": undo restores every byte", readWhole(file) == before);
        } catch (const IlstEditor::NoRoom& error) {
            const std::string start = Text::graphemePrefix(error.description(), 40);
            checker.check(name + ": no room is reported (" + start + "…)", !layout.hasRoom);
        } catch (const std::exception& error) {
            checker.check(name + ": " + error.what(), false);
        }
    }
}

}  // namespace

std::vector<Area> tagging() {
    return {{"metadata items built for an episode", tagItems},
            {"metadata-block editing and restore points", metadataBlocks}};
}

}  // namespace corvel::SelfTest::Areas
