// Self-test areas 6 to 9: the Media Library write guard, episode part titles and cut hints, the
// metadata items built for an episode, in-place metadata-block editing on made-up files and restore
// points.
#include <fmt/format.h>
#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "entry/self_test.h"
#include "foundation/key_store.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "matching/details_loader.h"
#include "matching/matcher.h"
#include "tagging/details.h"
#include "foundation/details_text.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_builder.h"
#include "tagging/write_guard.h"

namespace corvel::SelfTest::Areas {

namespace {

namespace fs = std::filesystem;
using IlstEditor::Atom;

// An item is known by its type, a freeform item by its inner name.
std::string itemName(const Atom& atom) {
    // Ordinary items go by their four-character type. Freeform items all share the type "----", so
    // the inner name is what tells iTunEXTC from iTunMOVI; one without an inner name keeps "----".
    if (atom.name != "----") return atom.name;
    return TagBuilder::freeformName(atom).value_or("----");
}

// Returns a pointer into the caller's vector, so it holds only while that vector lives unchanged.
// With duplicates the first wins; a missing name gives a null pointer, which callers test before
// reading the text.
const Atom* firstNamed(const std::vector<Atom>& atoms, const std::string& name) {
    const auto found = std::find_if(atoms.begin(), atoms.end(), [&](const Atom& a) { return itemName(a) == name; });
    return found == atoms.end() ? nullptr : &*found;
}

// Whether the guard refuses a write to `path`; nothing is opened.
bool throwsGuard(const std::string& path) {
    // The guard signals a refusal by throwing, so any standard exception counts as refused and a
    // quiet return as allowed.
    try {
        WriteGuard::check(path);
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

// The run is started with "--selftest", so it counts as automated and the guard refuses the Media
// Library whatever the user allowed.
void writeGuard(Checker& checker, Context&) {
    checker.check("write guard blocks the Media Library",
                  throwsGuard("/Volumes/Disk/Media Library/Movies/Alien/Alien.mp4"));
    // The bare folder path has no name after it, so the rule must also match when the library is
    // the last part of the path.
    checker.check("write guard blocks the Media Library folder itself", throwsGuard("/Volumes/Disk/Media Library"));
    checker.check("an automated run can never allow Media Library writes", KeyStore::automated());
    // "Media Library Copy" begins with the same words but is another folder, so the whole folder
    // name must match and not just the start of the path.
    checker.check("library path detection", WriteGuard::insideLibrary("/Volumes/Disk/Media Library/TV Shows/x.mp4") &&
                                                !WriteGuard::insideLibrary("/Volumes/Disk/Media Library Copy/x.mp4"));
    checker.check("write guard allows the test folder", !throwsGuard("/Volumes/Disk/Test Folder/Movies/x.mp4"));
    checker.check("write guard allows a similarly named folder",
                  !throwsGuard("/Volumes/Disk/Media Library Copy/x.mp4"));
}

void episodeParts(Checker& checker, Context&) {
    // partStem returns the stem and the number together, or nothing. This lambda keeps the number
    // and stemOf below keeps the stem, so each check can compare one half.
    const auto part = [](std::string_view title) {
        const auto stem = Matcher::partStem(title);
        return stem ? std::optional<int>(stem->second) : std::nullopt;
    };
    const auto stemOf = [](std::string_view title) {
        const auto stem = Matcher::partStem(title);
        return stem ? std::optional<std::string>(stem->first) : std::nullopt;
    };
    checker.check("part stem (1)",
                  part("Three Dates and a Breakup (1)") == 1 && part("Three Dates and a Breakup (2)") == 2);
    checker.check("part stem Part 1 / Pt. 2",
                  part("Don Juan In Hell, Part 1") == 1 && part("And the Dish Ran Away With the Spoon, Pt. 2") == 2);
    // The "(1)" and ", Part 2" endings are both cut off, leaving "Goodnight, Seattle" twice. The
    // comma inside the title must survive, or halves written in different styles would not be seen
    // as one episode.
    checker.check("part stems equal", stemOf("Goodnight, Seattle (1)") == stemOf("Goodnight, Seattle, Part 2"));
    // A number at the end of a title is not enough: "Fahrenheit 451" has neither brackets nor a
    // word for part, so it yields no stem.
    checker.check("no part number, no stem", !part("Sliding Frasiers") && !part("Fahrenheit 451"));
    // The shared stem is kept as written and the two numbers are joined in one ending, so the
    // capitals must not be lost while the stems are compared.
    checker.check("combined title keeps capitals",
                  DetailsLoader::combinedTitle("Three Dates and a Breakup (1)", "Three Dates and a Breakup (2)") ==
                      "Three Dates and a Breakup (Parts 1 & 2)");
    // The hint is found although dots separate the words, and comes back in the program's own
    // spelling, "Extended cut". A plain name with a number gives none.
    checker.check("cut hint", Matcher::cutHint("Gladiator.2000.Extended.Cut.mkv") == "Extended cut" &&
                                  !Matcher::cutHint("Alien 3.mp4"));
}

// Only asks whether libplist accepts the text. The root stays null when parsing fails; when it
// succeeds the tree belongs to the caller and has to be freed here.
bool isPropertyList(const std::string& text) {
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    const bool accepted = root != nullptr;
    if (root) plist_free(root);
    return accepted;
}

void tagItems(Checker& checker, Context&) {
    std::string longDescription;
    // Eighty times five characters makes 400, well over 255, so shorten really has to cut; the
    // long description keeps the full text.
    for (int i = 0; i < 80; ++i) longDescription += "word ";
    Details episode;
    episode.kind = MediaKind::tv;
    episode.title = "The Good Son";
    episode.description = DetailsLoader::shorten(longDescription, 255);
    episode.longDescription = longDescription;
    // The ampersand and the angle brackets are there on purpose: written into the XML cast list
    // unescaped, they would break it.
    episode.cast = {"Kelsey Grammer", "David Hyde & Co <x>"};
    episode.rating = "TV-PG";
    episode.show = "Frasier";
    episode.season = 1;
    episode.episode = 1;
    const IlstEditor::CoverImage artwork{Bytes{0xFF, 0xD8, 0x01, 0x02, 0x03}, false};

    const std::vector<Atom> atoms = TagBuilder::atoms(episode, artwork);
    // Every item is turned into its name once, so the checks below can look for plain and freeform
    // items in the same way.
    std::vector<std::string> names;
    for (const Atom& atom : atoms) names.push_back(itemName(atom));
    const auto has = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    // The list mixes four-character types with the inner names of two freeform items; itemName
    // lets both be found in one search.
    const char* expected[] = {"©nam", "tvsh", "tvsn", "tves", "stik", "iTunEXTC", "iTunMOVI", "covr", "desc", "ldes"};
    checker.check("tag items for an episode", std::all_of(std::begin(expected), std::end(expected), has));

    const Atom* desc = firstNamed(atoms, "desc");
    const auto descText = desc ? IlstEditor::textValue(*desc) : std::nullopt;
    // The length is counted in graphemes, the characters a reader sees, not in bytes.
    checker.check("short description is at most 255", descText && Text::graphemeCount(*descText) <= 255);

    const Atom* extc = firstNamed(atoms, "iTunEXTC");
    const auto extcText = extc ? IlstEditor::textValue(*extc) : std::nullopt;
    // A missing item leaves the optional empty, which never equals a text, so the comparison
    // covers that case as well.
    checker.check("rating item", extcText == "us-tv|TV-PG|400|");

    // The names built are held against the editor's own set of account items, so an item added to
    // that set is covered here too.
    checker.check("no account tags built", std::none_of(names.begin(), names.end(), [](const std::string& name) {
                      return IlstEditor::personal().count(name) > 0;
                  }));

    const Atom* movi = firstNamed(atoms, "iTunMOVI");
    const auto moviText = movi ? IlstEditor::textValue(*movi) : std::nullopt;
    // Being readable XML is not enough, since a writer could simply drop the ampersand; the
    // escaped form also has to be there. The text is tested for presence before it is used.
    checker.check("cast list is valid XML with escaping",
                  moviText && isPropertyList(*moviText) && moviText->find("&amp;") != std::string::npos);
}

// One top-level box with a 32-bit size.
Bytes box(std::string_view type, const Bytes& payload) {
    return IlstEditor::box(type, payload);
}

// The inner data box starts with two 32-bit fields, the value type 1 for UTF-8 text and a locale
// of 0, followed by the text with no end mark. "Old" gives 8 + 3 bytes of payload, 19 with the
// data header and 27 for the whole item.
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
    // The values repeat every 251 bytes, not every 256, so data moved by a power of two no longer
    // lines up: byte 256 holds 5, not 0.
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i % 251);
    return media;
}

// A small MP4 of one of the layouts the editor must handle.
Bytes synthetic(bool front, uint64_t padding, bool tagged, uint64_t trailing) {
    // `front` decides which other size counts: `padding` is used only when moov comes before the
    // media, `trailing` only when it comes after. The other one is ignored.
    const Bytes ftyp =
        box("ftyp", join({Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0}, Bytes{'i', 's', 'o', 'm', 'i', 's', 'o', '2'}}));
    Bytes moovPayload = join({box("mvhd", Bytes(100, 0x07)), box("trak", Bytes(300, 0x09))});
    if (tagged) {
        const Bytes ilst = box(
            "ilst", join({textItem("©nam", "Old"), textItem("apID", "someone@example.com"), textItem("hdvd", "x")}));
        // The meta box carries four bytes of version and flags before its children, unlike udta
        // around it, so the zeros must come first.
        const Bytes meta = box("meta", join({Bytes(4, 0), box("hdlr", Bytes(25, 0)), ilst}));
        moovPayload = join({moovPayload, box("udta", meta)});
    }
    const Bytes moov = box("moov", moovPayload);
    const Bytes mdat = box("mdat", mediaPattern());
    // The size given is that of the whole box with its 8-byte header: 8000 means 7992 bytes of
    // filler. Zero leaves the box out. Sizes 1 to 7 cannot hold a header and would wrap the
    // unsigned subtraction, so callers pass 0 or at least 8.
    const auto freeBox = [](uint64_t size) { return size == 0 ? Bytes{} : box("free", Bytes(size - 8, 0)); };
    return front ? join({ftyp, moov, freeBox(padding), mdat}) : join({ftyp, mdat, moov, freeBox(trailing)});
}

// A file that cannot be opened gives no value, which differs from an empty file and its empty byte
// list.
std::optional<Bytes> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream is closed when the function returns, so a read that follows sees the whole file.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Looks for the needle as one unbroken run at any position, so media data that has moved as a
// whole is still found.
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
    // With moov last the file can grow at its end, so room is expected whether the free box behind
    // it is missing, small or large. With moov first the media follows, so room comes only from
    // the free box between them: 8000 bytes are enough, none is not.
    const Layout layouts[] = {
        {"moov last, tagged", false, 0, true, 0, true},
        {"moov last, untagged", false, 0, false, 0, true},
        {"moov last then big free", false, 0, true, 9000, true},
        {"moov last then small free", false, 0, true, 100, true},
        {"moov first with room", true, 8000, true, 0, true},
        {"moov first, untagged, with room", true, 8000, false, 0, true},
        {"moov first, no room", true, 0, true, 0, false},
    };
    // The cover alone takes 3000 bytes, so the new block is far larger than the old tags and
    // cannot fit in their place without using other room.
    const Bytes newIlst = IlstEditor::ilstBox({IlstEditor::text("©nam", "A much longer title than before"),
                                               IlstEditor::covers({{Bytes(3000, 0x01), false}})});
    const Bytes media = mediaPattern();
    const fs::path& scratch = context.scratch();

    for (const Layout& layout : layouts) {
        std::string fileName;
        // Commas are dropped and spaces become dashes, so "moov last, tagged" is written as
        // moov-last-tagged.mp4 and each layout has its own file.
        for (const char* c = layout.name; *c; ++c)
            if (*c != ',') fileName += *c == ' ' ? '-' : *c;
        const fs::path file = scratch / (fileName + ".mp4");
        writeWhole(file, synthetic(layout.front, layout.padding, layout.tagged, layout.trailing));
        // Taken before the edit, because the undo check at the end compares the whole file with
        // it.
        const auto before = readWhole(file);
        const std::string name = layout.name;
        try {
            // When the layout has no room, NoRoom is thrown and the first handler below judges it.
            // Getting past this line therefore means that room was found, and the next check fails
            // if the table expected none.
            const IlstEditor::Plan plan = IlstEditor::plan(file, newIlst);
            checker.check(name + ": has room", layout.hasRoom);
            IlstEditor::apply(plan, file);
            const IlstEditor::Layout after = IlstEditor::layout(file);
            const auto afterBytes = readWhole(file);
            const auto items = IlstEditor::currentIlst(file);
            const auto title = std::find_if(items.begin(), items.end(), [](const Atom& a) { return a.name == "©nam"; });
            // The title and the bytes are tested before they are dereferenced. The media only has
            // to be present in one piece, since its place may change, and the total the editor
            // reports has to equal the real file length.
            const bool readBack = title != items.end() &&
                                  IlstEditor::textValue(*title) == "A much longer title than before" && afterBytes &&
                                  containsRun(*afterBytes, media) && after.total == afterBytes->size();
            checker.check(name + ": new tags read back, media data identical", readBack);

            // The undo is the same plan turned round: old and new bytes trade places, and both
            // sizes go back to those in plan.layout, measured before the edit. Swapping the bytes
            // alone would leave the sizes describing the edited file.
            IlstEditor::Plan undo = plan;
            std::swap(undo.region, undo.oldRegion);
            undo.newTotal = plan.layout.total;
            undo.newMoovSize = plan.layout.moovSize;
            IlstEditor::apply(undo, file);
            checker.check(name + ": undo restores every byte", readWhole(file) == before);
        } catch (const IlstEditor::NoRoom& error) {
            // Lack of room is a proper answer and not an error, so this handler comes before the
            // general one and passes when the table expects it. The message is cut to 40 graphemes
            // to keep the check's name short.
            const std::string start = Text::graphemePrefix(error.description(), 40);
            checker.check(name + ": no room is reported (" + start + "…)", !layout.hasRoom);
        } catch (const std::exception& error) {
            // Any other exception fails this layout under its own name, and the loop goes on to
            // the next one.
            checker.check(name + ": " + error.what(), false);
        }
    }
}

// Saves a restore point with account items for a made-up path, reads back what was saved and what
// would be put back, and removes it again.
bool personalCarried() {
    // The fresh identifier keeps the path from meeting a restore point left by an earlier run,
    // which saveIfMissing could otherwise find. No file is created at this path here.
    const fs::path file = "/tmp/corvel-selftest-restore-" + Uuid::make() + ".mp4";
    // One ordinary item and two account items, so the saved copy and the restored list must
    // differ: the first may hold only the title, the second all three.
    const std::vector<Atom> atoms{IlstEditor::text("©nam", "Old"), IlstEditor::text("apID", "someone@example.com"),
                                  IlstEditor::text("ownr", "me")};
    const auto namesOf = [](const std::vector<Atom>& list) {
        std::vector<std::string> names;
        for (const Atom& atom : list) names.push_back(atom.name);
        return names;
    };
    // The folders the save makes on its way are removed again when they were not there before and
    // hold nothing else, so the run leaves no trace in the data folder.
    std::vector<fs::path> made;
    // Has to run before the save, while the missing folders can still be told apart. It climbs
    // from the root folder to the first one that exists, so the deepest comes first, the order in
    // which they must later be removed.
    for (fs::path folder = RestorePoints::root(); !folder.empty() && !fs::exists(folder); folder = folder.parent_path())
        made.push_back(folder);
    std::vector<std::string> saved;
    std::vector<std::string> restored;
    bool read = false;
    try {
        RestorePoints::saveIfMissing(file, atoms, 1);
        const auto box = readWhole(RestorePoints::folder(file) / "ilst.bin");
        if (box) {
            saved = namesOf(IlstEditor::parse(*box));
            // The saved block holds no account items, so they are taken from the list passed in as
            // the current one. The expected order below is saved items first, then the carried
            // ones.
            restored = namesOf(RestorePoints::originalAtoms(file, atoms));
            read = true;
        }
    } catch (const std::exception&) {
        read = false;
    }
    // The removals use the error-code form, so a failed clean-up does not throw and the result is
    // still reported.
    std::error_code ignored;
    // Runs after a failed save too, because the exception was caught above. The restore point's
    // own folder must go before its parents, which can only be removed once empty.
    fs::remove_all(RestorePoints::folder(file), ignored);
    for (const fs::path& folder : made) fs::remove(folder, ignored);  // only an empty one goes
    // `read` separates a failed save or read from a wrong result, and both lists are compared in
    // order as well as content.
    return read && saved == std::vector<std::string>{"©nam"} &&
           restored == std::vector<std::string>{"©nam", "apID", "ownr"};
}

void restorePoint(Checker& checker, Context&) {
    checker.check("restore point keeps account tags out and carries them back", personalCarried());
}

}  // namespace

std::vector<Area> tagging() {
    return {{"the write guard", writeGuard},
            {"episode part stems, combined titles and cut hints", episodeParts},
            {"metadata items built for an episode", tagItems},
            {"metadata-block editing", metadataBlocks},
            {"restore points", restorePoint}};
}

}  // namespace corvel::SelfTest::Areas
