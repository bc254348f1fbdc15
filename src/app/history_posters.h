// Small posters of History rows, kept as image files in "history-posters" in the data folder so that
// rows show them later and offline. Each is named after its catalogue poster path. Nothing here
// reports a failure: a poster that cannot be saved is simply missing later.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/clock.h"

namespace corvel::HistoryPosters {

// 180 days of 86,400 seconds.
inline constexpr std::chrono::seconds maxAge{15'552'000};

// The folder; it need not exist.
std::filesystem::path dir();
// Slashes become underscores, every ".jpg" goes, and ".jpg" is appended. A name holds only letters,
// digits and "._-~:+,=@": any other byte, "%" included, is written "%XX", so that no name holds a
// control or a character a shell or a terminal would act on, and two paths never share a name.
std::string fileName(std::string_view posterPath);
// Where the poster of `posterPath` is (or would be) kept.
std::filesystem::path file(std::string_view posterPath);

// Stores the bytes as they are, creating the folder and replacing an older poster of that name,
// when they are a PNG or JPEG within the picture limits that decodes whole; other bytes are not kept.
void save(std::string_view bytes, std::string_view posterPath);
// Deletes every entry of the folder (of any kind, hidden ones too, without descending) whose own
// modification time is earlier than now minus maxAge.
void prune(const Clock& clock = Clock::system());

}  // namespace corvel::HistoryPosters
