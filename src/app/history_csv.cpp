#include <fmt/format.h>

#include "app/history_store.h"

namespace corvel::HistoryCsv {
namespace {

// A spreadsheet runs a cell that begins with one of these as a formula, and these texts come
// from outside (file names, catalogue titles, tool messages): a leading quote keeps them text.
bool looksLikeFormula(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    if (looksLikeFormula(text)) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendNumber(std::string& out, const std::optional<int>& value) {
    if (value) fmt::format_to(std::back_inserter(out), "{}", *value);
}

// fmt never takes the decimal mark from the locale, so a layout reads "0.50" everywhere.
void appendLayout(std::string& out, const std::optional<double>& seconds) {
    if (seconds) fmt::format_to(std::back_inserter(out), "{:.2f}", *seconds);
}

}  // namespace

std::string make(const std::vector<HistoryEntry>& entries) {
    std::string out = header;
    out += '\n';
    for (const HistoryEntry& e : entries) {
        out += IsoTime::format(e.date);
        out += ',';
        appendQuoted(out, e.path);
        out += ',';
        appendQuoted(out, e.title);
        out += ',';
        appendQuoted(out, e.show.value_or(""));
        out += ',';
        appendNumber(out, e.season);
        out += ',';
        appendNumber(out, e.episode);
        out += ',';
        out += e.result;
        out += ',';
        appendLayout(out, e.before);
        out += ',';
        appendLayout(out, e.after);
        out += ',';
        appendQuoted(out, fmt::format("{}", fmt::join(e.changes, "; ")));
        out += ',';
        appendQuoted(out, e.message);
        out += '\n';
    }
    return out;
}

}  // namespace corvel::HistoryCsv
