#include "identify/scanned_file.h"

#include <fmt/format.h>


#include "foundation/file_extension.h"

namespace corvel {

ScannedFile::LayoutNote ScannedFile::layoutNote() const {
    const std::string ext = lowerExtension(url);
    if (ext != "mp4" && ext != "m4v") return {"Sound layout: built for Apple TV when the file is converted", {}};
    if (!interleave) return {"Sound layout: couldn't be measured", {}};
    // Apple TV plays stretches of up to exactly one second without stalls.
    if (*interleave <= 1.0) return {"Sound layout: fine", true};
    return {fmt::format("Sound layout: needs fixing for Apple TV ({:.1f} s)", *interleave), false};
}

}  // namespace corvel
