#include "tagging/top_level.h"

#include "foundation/mp4_box.h"
#include "tagging/file_reader.h"

namespace corvel::TagRestore {

std::vector<Top> topLevel(const std::filesystem::path& file) {
    const FileReader reader(file);
    const uint64_t fileSize = reader.size();
    std::vector<Top> boxes;
    uint64_t offset = 0;
    while (fileSize - offset >= 8) {
        const Bytes head = reader.readAt(offset, 16);
        if (head.size() < 8) break;
        uint64_t size = u32(head, 0);
        int header = 8;
        if (size == 0) {
            size = fileSize - offset;
        } else if (size == 1) {
            // u64 keeps a readable high half; a header cut short reads below 16 and ends the walk.
            size = u64(head, 8);
            header = 16;
        }
        if (size < static_cast<uint64_t>(header)) break;
        boxes.push_back(Top{fourCC(head, 4), offset, size, header});
        if (size > fileSize - offset) break;
        offset += size;
    }
    return boxes;
}

}  // namespace corvel::TagRestore
