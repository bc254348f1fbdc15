// Two rows that would read the same but stand for different files (two files matched to one film)
// are told apart by naming their files.
#pragma once

#include <map>
#include <type_traits>
#include <vector>

namespace corvel::ToldApart {

// For each row, whether another row reads the same (`reading`) and stands for another file (`file`).
template <class Row, class Reading, class File>
std::vector<bool> namesFile(const std::vector<Row>& rows, const Reading& reading, const File& file) {
    using Text = std::decay_t<std::invoke_result_t<const Reading&, const Row&>>;
    using Key = std::decay_t<std::invoke_result_t<const File&, const Row&>>;
    struct Group {
        Key first;
        bool several = false;
    };
    std::map<Text, Group> groups;
    std::vector<Text> readings;
    readings.reserve(rows.size());
    for (const Row& row : rows) {
        readings.push_back(reading(row));
        Key key = file(row);
        auto [at, made] = groups.try_emplace(readings.back(), Group{key});
        if (!made && at->second.first != key) at->second.several = true;
    }
    std::vector<bool> names;
    names.reserve(rows.size());
    for (const Text& text : readings) names.push_back(groups.at(text).several);
    return names;
}

}  // namespace corvel::ToldApart
