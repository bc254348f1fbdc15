// Arbitrary bytes as a file whose metadata list is rewritten in place: the layout, the list as read,
// the new index box, the plan and its write must fail cleanly or keep their promises. A write touches
// only its region, and writing the plan's undo gives back the file's bytes up to its last box.
// The first byte picks how the new list is made; the next two, how many bytes at the end of the
// input are its content rather than the file.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_files.h"
#include "tagging/ilst_editor.h"

namespace {

using namespace corvel;

Bytes newList(uint8_t mode, const Bytes& content) {
    const std::string text(content.begin(), content.end());
    switch (mode % 3) {
        case 0:
            return IlstEditor::ilstBox({IlstEditor::text("\xC2\xA9nam", text)});
        case 1:
            // The content taken as the list's own item boxes, damaged or not.
            return IlstEditor::box("ilst", content);
        default:
            return IlstEditor::ilstBox({IlstEditor::freeform("note", text), IlstEditor::integer("tmpo", mode, 2),
                                        IlstEditor::covers({{content, (mode & 8) != 0}})});
    }
}

void touch(const std::vector<IlstEditor::Atom>& atoms) {
    size_t total = 0;
    for (const auto& atom : atoms) total += atom.name.size() + IlstEditor::textValue(atom).value_or("").size();
    volatile size_t sink = total;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t rest = size - 3;
    const size_t contentLength = std::min<size_t>((size_t{data[1]} << 8) | data[2], rest);
    const size_t fileLength = rest - contentLength;
    const Bytes content(data + 3 + fileLength, data + size);
    const Bytes newIlst = newList(data[0], content);
    touch(IlstEditor::parse(newIlst));

    const auto file = fuzz::put("f.mp4", data + 3, fileLength);
    const std::string before(reinterpret_cast<const char*>(data + 3), fileLength);
    const FileOps::Flush noFlush = fuzz::noFlush;
    IlstEditor::Plan plan;
    try {
        touch(IlstEditor::currentIlst(file));
        const IlstEditor::Layout layout = IlstEditor::layout(file);
        const Bytes replaced = IlstEditor::replaceIlst(IlstEditor::readMoov(file, layout), newIlst);
        plan = IlstEditor::plan(file, newIlst);
        if (plan.layout != layout || plan.newMoovSize != replaced.size()) __builtin_trap();
    } catch (const std::exception&) {
        return 0;
    }
    const bool front = plan.layout.kind == IlstEditor::Layout::Kind::front;
    // A front edit keeps every media byte where it was.
    if (front && plan.region.size() != plan.oldRegion.size()) __builtin_trap();

    IlstEditor::apply(plan, file, noFlush);
    const std::string after = fuzz::contents(file);
    const size_t end = plan.offset + plan.region.size();
    if (after.size() < end || after.compare(0, plan.offset, before, 0, plan.offset) != 0 ||
        after.compare(plan.offset, plan.region.size(), std::string(plan.region.begin(), plan.region.end())) != 0)
        __builtin_trap();
    if (front && after.compare(end, std::string::npos, before, end, std::string::npos) != 0) __builtin_trap();
    try {
        touch(IlstEditor::currentIlst(file));
    } catch (const std::exception&) {
    }

    IlstEditor::Plan undo = plan;
    std::swap(undo.region, undo.oldRegion);
    undo.newTotal = plan.layout.total;
    IlstEditor::apply(undo, file, noFlush);
    const std::string restored = fuzz::contents(file);
    if (front ? restored != before : restored != before.substr(0, plan.layout.total)) __builtin_trap();
    return 0;
}
