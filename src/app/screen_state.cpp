/*
 * Keeps what the screens show and have open, and tells observers which field changed. Most setters
 * check the thread and pass one value to the observable base. Notices and the toast work
 * differently: notices are a list from which one joined text is made, with a notification at every
 * call, while the toast is a pair compared and announced as one.
 */
#include "app/screen_state.h"

#include <algorithm>
#include <cassert>

namespace corvel {

std::string_view ScreenState::text(Tab tab) {
    switch (tab) {
        case Tab::review:
            return "Review";
        case Tab::queue:
            return "Queue";
        case Tab::history:
            return "History";
    }
    // Reached only by a value that is none of the cases above.
    return "Review";
}

// Searches by the texts that text() gives, so both directions share one spelling. The match is
// exact: "review" gives none.
std::optional<ScreenState::Tab> ScreenState::tabFrom(std::string_view text) {
    for (Tab tab : allTabs)
        if (ScreenState::text(tab) == text) return tab;
    return std::nullopt;
}

void ScreenState::checkMainThread() const { assert(mainThread_.isMainThread()); }

void ScreenState::setTab(Tab tab) {
    checkMainThread();
    set(tab_, tab, Field::tab);
}

void ScreenState::setReviewID(std::optional<std::string> id) {
    checkMainThread();
    set(reviewID_, std::move(id), Field::reviewID);
}

void ScreenState::setInspectorFile(std::optional<Path> file) {
    checkMainThread();
    set(inspectorFile_, std::move(file), Field::inspectorFile);
}

void ScreenState::setInspectorPage(int page) {
    checkMainThread();
    set(inspectorPage_, page, Field::inspectorPage);
}

void ScreenState::setInspectorShown(bool shown) {
    checkMainThread();
    set(inspectorShown_, shown, Field::inspectorShown);
}

void ScreenState::setNotice(std::optional<std::string> text) {
    checkMainThread();
    // Earlier notices go, whether or not a new text comes.
    notices_.clear();
    if (text) notices_.push_back(*text);
    showNotices(std::move(text));
}

void ScreenState::addNotice(std::string text) {
    checkMainThread();
    notices_.push_back(text);
    showNotices(std::move(text));
}

// Changes the first notice equal to `shown` in its place: with A and B shown, replacing A by C
// gives "C B", and by nothing gives "B". If `shown` is no longer there, the new text is added at
// the end.
void ScreenState::replaceNotice(const std::string& shown, std::optional<std::string> with) {
    checkMainThread();
    const auto at = std::find(notices_.begin(), notices_.end(), shown);
    if (at != notices_.end() && with)
        *at = *with;
    else if (at != notices_.end())
        notices_.erase(at);
    else if (with)
        notices_.push_back(*with);
    showNotices(std::move(with));
}

void ScreenState::showNotices(std::optional<std::string> said) {
    std::string joined;
    for (const std::string& text : notices_) {
        // Skipped so that no double space appears: "Saved.", "" and "Done." give "Saved. Done."
        if (text.empty()) continue;
        joined += (joined.empty() ? "" : " ") + text;
    }
    notice_ = joined.empty() ? std::nullopt : std::optional(std::move(joined));
    // Only the text of this call, where notice_ has them all; none after a removal.
    noticeSaid_ = said && !said->empty() ? std::move(said) : std::nullopt;
    // An automated run prints each notice its steps gave, also one that the screen already shows.
    notify(Field::notice);
}

void ScreenState::setToast(std::optional<std::string> text, std::optional<ToastList> list) {
    checkMainThread();
    // A list means nothing without a text, so clearing an already empty toast compares equal and
    // stays silent.
    if (!text) list.reset();
    if (text == toast_ && list == toastList_) return;
    toast_ = std::move(text);
    toastList_ = list;
    notify(Field::toast);
}

void ScreenState::setHistoryFilter(int filter) {
    checkMainThread();
    set(historyFilter_, filter, Field::historyFilter);
}

void ScreenState::setHistoryQuery(std::string query) {
    checkMainThread();
    set(historyQuery_, std::move(query), Field::historyQuery);
}

void ScreenState::setAskClearHistory(bool ask) {
    checkMainThread();
    set(askClearHistory_, ask, Field::askClearHistory);
}

void ScreenState::setOpenSettingsTick(int tick) {
    checkMainThread();
    set(openSettingsTick_, tick, Field::openSettingsTick);
}

void ScreenState::setForceEmptyHistory(bool force) {
    checkMainThread();
    set(forceEmptyHistory_, force, Field::forceEmptyHistory);
}

void ScreenState::setHistoryOpen(std::set<std::string> ids) {
    checkMainThread();
    set(historyOpen_, std::move(ids), Field::historyOpen);
}

void ScreenState::setMatchPickerURL(std::optional<Path> file) {
    checkMainThread();
    set(matchPickerURL_, std::move(file), Field::matchPickerURL);
}

}  // namespace corvel
