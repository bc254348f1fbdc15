// What the windows show apart from the files themselves: the tab, the selected item, the inspector,
// the History's filter, search and open rows, the picker, the toast and the notice. Observable on
// its own, so that a screen that shows only these is not told of every file's change. Main thread
// only: every setter checks it in debug builds.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/observable.h"
#include "app/runtime.h"

namespace corvel {

enum class ScreenStateField {
    tab,
    reviewID,
    inspectorFile,
    inspectorPage,
    notice,
    toast,
    inspectorShown,
    historyFilter,
    historyQuery,
    askClearHistory,
    openSettingsTick,
    forceEmptyHistory,
    historyOpen,
    matchPickerURL,
};

class ScreenState : public Observable<ScreenStateField> {
public:
    using Field = ScreenStateField;
    using Path = std::filesystem::path;

    // The lines of a toast, one to each line of its text, that list things of one kind ("name:
    // reason." each): a toast with more than its room holds may leave some out, saying how many.
    struct ToastList {
        size_t first = 0;
        size_t count = 0;
        bool operator==(const ToastList&) const = default;
    };

    enum class Tab { review, queue, history };
    static constexpr std::array<Tab, 3> allTabs{Tab::review, Tab::queue, Tab::history};
    static std::string_view text(Tab tab);
    // Only "Review", "Queue" and "History", exactly, make a tab.
    static std::optional<Tab> tabFrom(std::string_view text);

    explicit ScreenState(Executor& mainThread) : mainThread_(mainThread) {}

    // Setters of a value that compares store an equal value silently.

    Tab tab() const { return tab_; }
    void setTab(Tab tab);
    // The id of the Review item selected.
    const std::optional<std::string>& reviewID() const { return reviewID_; }
    void setReviewID(std::optional<std::string> id);
    const std::optional<Path>& inspectorFile() const { return inspectorFile_; }
    void setInspectorFile(std::optional<Path> file);
    int inspectorPage() const { return inspectorPage_; }
    void setInspectorPage(int page);
    bool inspectorShown() const { return inspectorShown_; }
    void setInspectorShown(bool shown);

    // The notices shown, one after the other, joined by a space; none when none is shown.
    const std::optional<std::string>& notice() const { return notice_; }
    // These change the notices shown and always notify: the same sentence again is news again.
    // Shows `text` alone, or no notice.
    void setNotice(std::optional<std::string> text);
    // Shows `text` after the notices shown.
    void addNotice(std::string text);
    // Shows `with`, or nothing, in the place of the notice `shown`; adds `with` after the others when
    // `shown` is not shown.
    void replaceNotice(const std::string& shown, std::optional<std::string> with);
    // The notice the latest of these changes said, whole and by itself; none when that change only
    // took notices away. Read while being told of the change.
    const std::optional<std::string>& noticeSaid() const { return noticeSaid_; }
    const std::optional<std::string>& toast() const { return toast_; }
    // The list within the toast's lines, if it holds one.
    const std::optional<ToastList>& toastList() const { return toastList_; }
    // Tells of the toast once when its text or its list changed; no text has no list.
    void setToast(std::optional<std::string> text, std::optional<ToastList> list = std::nullopt);

    int historyFilter() const { return historyFilter_; }
    void setHistoryFilter(int filter);
    const std::string& historyQuery() const { return historyQuery_; }
    void setHistoryQuery(std::string query);
    bool askClearHistory() const { return askClearHistory_; }
    void setAskClearHistory(bool ask);
    int openSettingsTick() const { return openSettingsTick_; }
    void setOpenSettingsTick(int tick);
    bool forceEmptyHistory() const { return forceEmptyHistory_; }
    void setForceEmptyHistory(bool force);
    // Ids (upper-case UUID text) of the History rows shown open.
    const std::set<std::string>& historyOpen() const { return historyOpen_; }
    void setHistoryOpen(std::set<std::string> ids);

    const std::optional<Path>& matchPickerURL() const { return matchPickerURL_; }
    void setMatchPickerURL(std::optional<Path> file);

private:
    void checkMainThread() const;

    Executor& mainThread_;
    Tab tab_ = Tab::review;
    std::optional<std::string> reviewID_;
    std::optional<Path> inspectorFile_;
    int inspectorPage_ = 0;
    bool inspectorShown_ = false;
    void showNotices(std::optional<std::string> said);

    std::vector<std::string> notices_;
    std::optional<std::string> notice_;
    std::optional<std::string> noticeSaid_;
    std::optional<std::string> toast_;
    std::optional<ToastList> toastList_;
    int historyFilter_ = 0;
    std::string historyQuery_;
    bool askClearHistory_ = false;
    int openSettingsTick_ = 0;
    bool forceEmptyHistory_ = false;
    std::set<std::string> historyOpen_;
    std::optional<Path> matchPickerURL_;
};

}  // namespace corvel
