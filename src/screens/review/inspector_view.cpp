/*
 * Shows one file of the selected item on one of three pages and keeps the drafts those pages need
 * loading. A change in a watched model field leads to a refresh, which reads the selection anew,
 * asks for lost drafts and then updates tabs, menu and page. Loads belong to a numbered run:
 * another selection or hiding the view cancels them and starts a new number, so a late end is
 * ignored. A failure is kept with the record it happened for, which stops refreshes from repeating
 * the same load.
 */
#include "screens/review/inspector_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "foundation/key_store.h"
#include "screens/kit/clamped_label.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/page_states.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/artwork_page.h"
#include "screens/review/choice_row.h"
#include "screens/review/details_form.h"
#include "screens/review/match_header.h"
#include "screens/review/tracks_page.h"

namespace corvel {
namespace {

namespace Presenter = InspectorPresenter;

// The size is passed along because a string_view need not end in a null character.
QString qtext(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Removes one of the parts of a page that come and go.
template <class Widget>
void drop(Widget*& widget) {
    // Deleting a null pointer does nothing, so callers need not test first. The pointer is cleared
    // because DetailsPage::present takes null to mean that the part has to be made again.
    delete widget;
    widget = nullptr;
}

// The file menu: a title longer than the column is cut with an ellipsis and is whole in the tooltip.
// An entry that names its file is cut in its title, so that the name stays in sight.
class FileMenu : public QComboBox {
public:
    // Qt::UserRole itself holds the entry's path, which addItem stores there.
    static constexpr int fileNameRole = Qt::UserRole + 1;

    explicit FileMenu(QWidget* parent) : QComboBox(parent) {
        connect(this, &QComboBox::currentTextChanged, this, [this] { updateTip(); });
    }

    // The whole entry in the tooltip when it is cut; also after changes made with signals blocked.
    void updateTip() {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // The same fitting as in painting decides here, so the tooltip appears exactly when the
        // drawn text differs from the full one.
        const QString tip = shown(option) == option.currentText ? QString() : option.currentText;
        if (toolTip() != tip) setToolTip(tip);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // Only this copy of the option gets the shortened text; the entry itself keeps its full
        // text for the open list and the tooltip.
        option.currentText = shown(option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
    void resizeEvent(QResizeEvent* event) override {
        QComboBox::resizeEvent(event);
        // A new width can cut a title that fitted before, or make room for it again.
        updateTip();
    }

private:
    QString shown(const QStyleOptionComboBox& option) const {
        // The style's own rectangle for the text leaves out the frame and the arrow, so the
        // fitting uses the room the label really has.
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        return InspectorView::fitMenuText(option.fontMetrics, option.currentText, currentData(fileNameRole).toString(),
                                          field.width());
    }
};

// A tab is built from top to bottom as 6 of padding, a symbol frame of 20, a gap of 2, the name
// and 6 of padding. sizeHint and paintEvent both count on this order and have to change together.
constexpr int tabPadding = 6;
constexpr int tabSymbolFrame = 20;
constexpr int tabSymbolSize = 15;
constexpr int tabSpacing = 2;

}  // namespace

// The header stays for the life of the page. Below it stands at most one of the form, the missing
// text and the loading row, which present() exchanges.
DetailsPage::DetailsPage(AppModel& model, const ResolvedFile& file, QWidget* parent)
    : QWidget(parent), model_(model), file_(file.file.url) {
    setObjectName(QStringLiteral("detailsPage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(16);
    header_ = new MatchHeader(model_, file, this);
    layout_->addWidget(header_);
    present(file);
}

void DetailsPage::present(const ResolvedFile& file, const std::optional<QString>& missing) {
    // Compared before the next line overwrites file_. The new path must be in place before the
    // form is filled, because the form's draft source reads file_ whenever it is asked.
    const bool otherFile = FileKey(file.file.url) != FileKey(file_);
    file_ = file.file.url;
    header_->present(file);
    if (const auto draft = model_.binding(file_)) {
        drop(loading_);
        drop(missing_);
        if (!form_) {
            // The binding is asked for again at each write: the draft may be gone by then.
            form_ = new DetailsForm([this] { return model_.binding(file_); }, this);
            layout_->addWidget(form_);
        } else if (otherFile) {
            // A control with the focus keeps its text in the form's present(), so text typed for
            // the former file would otherwise stay on show for this one.
            form_->dropFocus();
        }
        form_->present(draft->get());
        return;
    }
    // From here on there is no draft, so the form has nothing to edit.
    drop(form_);
    // A file without a match gets neither a loading row nor a missing text; the header stands
    // alone.
    if (!file.match) {
        drop(loading_);
        drop(missing_);
        return;
    }
    if (missing) {
        drop(loading_);
        if (!missing_) {
            missing_ = new ToneLabel({}, Tone::secondary, TextStyle::body, this);
            missing_->setObjectName(QStringLiteral("missingDetails"));
            missing_->setWordWrap(true);
            layout_->addWidget(missing_);
        }
        InPlace::setText(*missing_, *missing);
        return;
    }
    drop(missing_);
    // Worded again at each call, since the time until which the load waits can change while the
    // row is on show.
    const QString loading = qtext(Presenter::loadingDetails(model_.detailsWaitUntil(file_)));
    if (!loading_) {
        loading_ = new LoadingRow(loading, this);
        layout_->addWidget(loading_);
    } else if (loading_->label()->text() != loading) {
        loading_->setText(loading);
    }
}

PageTab::PageTab(InspectorPresenter::Page page, QWidget* parent) : QAbstractButton(parent), page_(page) {
    const QString name = qtext(Presenter::rawValue(page));
    setObjectName(name.toLower() + QStringLiteral("Tab"));
    setText(name);
    setToolTip(name);
    setAccessibleName(name);
    setFont(Theme::font(TextStyle::caption2));
    setCursor(Qt::PointingHandCursor);
    // With the width hint ignored and equal stretch in the row, the tabs share the width evenly
    // whatever the length of their names.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PageTab::setCurrent(bool current) {
    // refresh() calls this for each tab every time, so an unchanged state must not cause a
    // repaint.
    if (current == current_) return;
    current_ = current;
    update();
}

QSize PageTab::sizeHint() const {
    const QFontMetrics metrics(font());
    // A name 30 wide asks for 30 + 12 = 42; a name narrower than the symbol frame asks for 20 + 12
    // = 32.
    return {std::max(metrics.horizontalAdvance(text()), tabSymbolFrame) + 2 * tabPadding,
            tabPadding + tabSymbolFrame + tabSpacing + metrics.height() + tabPadding};
}

// Narrower than the size hint on purpose of the layout: paintEvent cuts the name with an ellipsis
// when the tab is that small.
QSize PageTab::minimumSizeHint() const { return {tabSymbolFrame, sizeHint().height()}; }

void PageTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (current_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, Theme::color(Tone::quaternaryFill, *this));
    }
    const QColor colour = Theme::color(current_ ? Tone::accent : Tone::secondary, *this);
    // The symbol is centred in its frame: (20 - 15) / 2 = 2.5 below the padding puts its top at
    // 8.5, and in a tab 100 wide its left edge is at 42.5.
    const QRectF symbol((width() - tabSymbolSize) / 2.0, tabPadding + (tabSymbolFrame - tabSymbolSize) / 2.0,
                        tabSymbolSize, tabSymbolSize);
    painter.drawImage(symbol, Symbols::image(qtext(Presenter::symbol(page_)), colour,
                                             QSize(tabSymbolSize, tabSymbolSize), devicePixelRatioF()));
    painter.setPen(colour);
    painter.setFont(font());
    // The name starts at 6 + 20 + 2 = 28, right below the symbol frame and the gap.
    const QRect name(0, tabPadding + tabSymbolFrame + tabSpacing, width(), fontMetrics().height());
    painter.drawText(name, Qt::AlignHCenter | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    QStyleOptionFocusRect ring;
    // QAbstractButton leaves all painting to its subclass, so the focus ring has to be drawn here.
    // initFrom copies the widget's focus into the state tested next.
    ring.initFrom(this);
    if (ring.state & QStyle::State_HasFocus) style()->drawPrimitive(QStyle::PE_FrameFocusRect, &ring, &painter, this);
}

InspectorView::InspectorView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("inspector"));
    stack_ = new QStackedLayout(this);

    placard_ = new Placard(QStringLiteral("sidebar.right"), QStringLiteral("Select a movie or season"), {}, this);
    placard_->setObjectName(QStringLiteral("inspectorPlacard"));
    stack_->addWidget(placard_);

    content_ = new QWidget(this);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    tabRow_ = new QWidget(content_);
    tabRow_->setObjectName(QStringLiteral("tabRow"));
    auto* tabs = new QHBoxLayout(tabRow_);
    tabs->setContentsMargins(12, 8, 12, 8);
    tabs->setSpacing(4);
    for (Page page : Presenter::allPages) {
        auto* tab = new PageTab(page, tabRow_);
        // A click changes only the model's index. The page itself changes in the refresh that
        // follows from the watched inspectorPage, so a change from elsewhere takes the same path.
        connect(tab, &PageTab::clicked, this, [this, page] { setPage(page); });
        tabs->addWidget(tab, 1);
        tabs_[static_cast<size_t>(Presenter::indexOf(page))] = tab;
    }
    content->addWidget(tabRow_);
    content->addWidget(new Divider(content_));

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("inspectorScroll"));
    // No Tab stop of its own, where nothing would show the focus: Tab goes to what it holds.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The column takes the width of the viewport, so with the horizontal bar off its content has
    // to shrink or be cut to fit.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent, because setWidget below hands it to the scroll area, which then owns
    // it.
    auto* column = new QWidget;
    column_ = new QVBoxLayout(column);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(16);
    fileMenu_ = new FileMenu(column);
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    fileMenu_->setAccessibleName(QStringLiteral("File"));
    // Keeps the longest title from setting the width the menu asks for.
    fileMenu_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fileMenu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // activated comes from a choice by the user and not from setCurrentIndex, so syncMenu does not
    // write a file back into the model.
    connect(fileMenu_, &QComboBox::activated, this, [this](int index) {
        // The path's own bytes: a name that is not UTF-8 would not come back from a text.
        const QByteArray path = fileMenu_->itemData(index).toByteArray();
        if (!path.isEmpty()) model_.setInspectorFile(std::filesystem::path(path.toStdString()));
    });
    column_->addWidget(fileMenu_);
    // Two copies of one film read alike on every page: the name says which one is shown.
    fileName_ = new ClampedLabel({}, 1, Qt::ElideMiddle, Tone::secondary, Theme::font(TextStyle::caption), column);
    fileName_->setObjectName(QStringLiteral("fileName"));
    column_->addWidget(fileName_);
    // The page stands at the top however tall the column is.
    column_->addStretch(1);
    scroll_->setWidget(column);
    content->addWidget(scroll_, 1);
    stack_->addWidget(content_);

    // Set up after all widgets exist, since refresh() touches the stack, the tabs, the menu and
    // the column.
    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(model_.reviewList(), {ReviewListField::items, ReviewListField::confirmed});
    // A plan says whether the queue will skip the file, which the header tells.
    watch_->watch(model_.fileWork(), {FileWorkField::drafts, FileWorkField::loadingDrafts,
                                      FileWorkField::draftsWaitUntil, FileWorkField::plans});
    watch_->watch(model_.screen(),
                  {ScreenStateField::reviewID, ScreenStateField::inspectorFile, ScreenStateField::inspectorPage});
    refresh();
}

// A load may still report its end afterwards; its callback holds a QPointer, which is null by
// then.
InspectorView::~InspectorView() { cancelLoads(); }

// Returns a copy, so the caller's file does not depend on the model's items staying as they are.
std::optional<ResolvedFile> InspectorView::file() const {
    const LibraryItem* item = Presenter::selectedItem(model_.items(), model_.reviewID());
    const ResolvedFile* shown = item ? Presenter::shownFile(*item, model_.inspectorFile()) : nullptr;
    if (!shown) return std::nullopt;
    return *shown;
}

InspectorView::Page InspectorView::page() const { return Presenter::pageAt(model_.inspectorPage()); }

void InspectorView::setPage(Page page) {
    const int index = Presenter::indexOf(page);
    if (index != model_.inspectorPage()) model_.setInspectorPage(index);
}

// The draft is looked up by FileKey, as the drafts are keyed, and a null draft makes the presenter
// fall back to the match.
QString InspectorView::title(const ResolvedFile& file) const {
    const auto& drafts = model_.drafts();
    const auto found = drafts.find(FileKey(file.file.url));
    return qtext(Presenter::title(file, found == drafts.end() ? nullptr : &found->second));
}

QString InspectorView::fitMenuText(const QFontMetrics& metrics, const QString& text, const QString& fileName,
                                   int width) {
    // An entry without a file name, or one that fits as it is, needs no special care for its end.
    if (fileName.isEmpty() || metrics.horizontalAdvance(text) <= width)
        return metrics.elidedText(text, Qt::ElideRight, width);
    const QString tail = QStringLiteral(" \u2014 ") + fileName;
    // chopped() must not be asked for more than the text holds, so the length is limited here; a
    // text that does not end in the tail is caught below.
    const QString title = text.chopped(std::min(tail.size(), text.size()));
    // With every character 10 wide, a title of 12 and a tail of 10 need 220. At width 180 the
    // title gets 80 and the tail stays whole. At 140 it would get 40, less than the 50 for four
    // letters and the ellipsis, so the whole text is cut in its middle.
    const int room = width - metrics.horizontalAdvance(tail);
    // A few letters of the title at least, else the whole is cut in its middle.
    if (!text.endsWith(tail) || room < metrics.horizontalAdvance(title.left(4) + QChar(0x2026)))
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    return metrics.elidedText(title, Qt::ElideRight, room) + tail;
}

void InspectorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored;
    // loads go on through that. The hide event makes the same distinction.
    if (event->spontaneous()) return;
    // Goes before refresh(), which would otherwise work with the failures and the run of the last
    // time the view was shown. Showing the view alone does not retry files the model knows as
    // unloaded, hence false.
    runTask(false);
    refresh();
}

void InspectorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // A load asked for while the view was shown is given up with it; showing it again asks anew.
    cancelLoads();
    // While this is unset, a refresh of the hidden view starts no load, neither for a new
    // selection nor for a lost draft.
    taskRan_ = false;
}

void InspectorView::cancelLoads() {
    // Raised before the tokens are cancelled, so that even an end reported during cancel() carries
    // an old number and is dropped by loadEnded.
    ++run_;
    for (const CancelToken& load : loads_) load.cancel();
    loads_.clear();
}

// Starts afresh for the selected item. With chosen set, as after a change of selection, files
// whose last load failed are asked for again too.
void InspectorView::runTask(bool chosen) {
    cancelLoads();
    taskRan_ = true;
    // Noted even when no item has this id, or each refresh would see a changed selection and start
    // the task again.
    taskReviewID_ = model_.reviewID();
    ended_ = false;
    failed_.clear();
    reloaded_.clear();
    const LibraryItem* item = Presenter::selectedItem(model_.items(), model_.reviewID());
    if (!item) return;
    // A file already shown stays; one of another item gives way to the item's first.
    if (!Presenter::holds(*item, model_.inspectorFile()))
        model_.setInspectorFile(
            item->files.empty() ? std::nullopt : std::optional<std::filesystem::path>(item->files.front().file.url));
    load(*item, chosen);
}

void InspectorView::load(const LibraryItem& item, bool failedToo) {
    CancelToken token;
    loads_.push_back(token);
    // A file whose last load failed for the record it still has keeps that failure as its page's
    // state, unless it is asked for anew: a refresh, a re-match or a hand tag changes the record.
    LibraryItem asked = item;
    // Only the local copy loses these files; the model's item and the view's list of files stay
    // whole.
    if (!failedToo)
        std::erase_if(asked.files, [this](const ResolvedFile& file) { return model_.detailsUnloaded(file.file.url); });
    // The end may come after the view is gone or has moved on: the QPointer covers the first case,
    // the run number the second. A reload within the same run shares its number and so is still
    // heard.
    model_.loadDrafts(asked, token, [view = QPointer<InspectorView>(this), run = run_] {
        if (view) view->loadEnded(run);
    });
}

void InspectorView::loadEnded(uint64_t run) {
    if (run != run_) return;
    ended_ = true;
    if (const LibraryItem* item = Presenter::selectedItem(model_.items(), model_.reviewID()))
        for (const ResolvedFile& file : item->files) {
            const FileKey key(file.file.url);
            // A matched file with neither a draft nor a load under way is taken as failed. One
            // still in loadingDrafts, perhaps through another load, is left undecided.
            if (file.match && !model_.drafts().contains(key) && !model_.loadingDrafts().contains(key))
                failed_.insert_or_assign(key, Record(file));
        }
    // failed_ belongs to the view and is no watched field of the model, so the update of the page
    // has to be asked for here.
    watch_->schedule();
}

// Say a load failed for record A, so A is in failed_ and is not tried again. When the record
// becomes B, the failure is erased, B is noted in reloaded_ and one load starts. Later refreshes
// find B there and wait. If that load fails too, B enters failed_ and holds until the next change.
void InspectorView::reloadDropped(const LibraryItem& item) {
    bool again = false;
    for (const ResolvedFile& file : item.files) {
        const FileKey key(file.file.url);
        // A draft settles the matter: both notes go, so losing it later leads to a new load even
        // if the record is the same.
        if (model_.drafts().contains(key)) {
            failed_.erase(key);
            reloaded_.erase(key);
            continue;
        }
        // A file the ended load left alone that has no draft now lost it afterwards (a re-match
        // inside the item), and one whose load failed has had its record changed since (a refresh, a
        // re-match, a hand tag): its details are loaded afresh, once for each change.
        if (!ended_ || !taskRan_ || !file.match || model_.loadingDrafts().contains(key)) continue;
        const Record now(file);
        const auto failed = failed_.find(key);
        if (failed != failed_.end() && failed->second == now) continue;
        const auto reloaded = reloaded_.find(key);
        // Counts only without a noted failure. A failure for another record means that the record
        // has changed since, which calls for a load.
        if (failed == failed_.end() && reloaded != reloaded_.end() && reloaded->second == now) continue;
        if (failed != failed_.end()) failed_.erase(failed);
        reloaded_.insert_or_assign(key, now);
        again = true;
    }
    // One load covers all files found above.
    if (again) load(item, false);
}

// No text means that the page shows its form, its loading row or, for an unmatched file, nothing.
std::optional<QString> InspectorView::missingText(const ResolvedFile& file) const {
    const FileKey key(file.file.url);
    if (!file.match || model_.drafts().contains(key) || model_.loadingDrafts().contains(key)) return std::nullopt;
    // What this view's load left for the file's present record, or what the model knows from any
    // load, the queue's among them.
    const auto failed = failed_.find(key);
    // A failure noted for an earlier record says nothing about the present one and is passed over,
    // unless the model itself knows the file as unloaded.
    if ((failed == failed_.end() || !(failed->second == Record(file))) && !model_.detailsUnloaded(file.file.url))
        return std::nullopt;
    return qtext(Presenter::missingDetails(KeyStore::builtIn().has_value()));
}

void InspectorView::syncMenu(const LibraryItem& item, const ResolvedFile& shown) {
    const bool several = item.files.size() >= 2;
    InPlace::setVisible(*fileMenu_, several);
    InPlace::setVisible(*fileName_, !several);
    // With a single file there is nothing to choose, so its name stands in place of the menu.
    // menuShown_ keeps the last entries, which the hidden menu still holds.
    if (!several) {
        const QString name = QString::fromStdString(shown.file.url.filename().string());
        if (fileName_->text() != name) fileName_->setText(name);
        return;
    }
    std::vector<std::pair<std::filesystem::path, std::string>> titled;
    titled.reserve(item.files.size());
    for (const ResolvedFile& file : item.files) titled.emplace_back(file.file.url, title(file).toStdString());
    std::vector<std::pair<std::string, Presenter::MenuEntry>> entries;
    entries.reserve(item.files.size());
    const std::vector<Presenter::MenuEntry> named = Presenter::menuEntries(titled);
    for (size_t i = 0; i < named.size(); ++i) entries.emplace_back(titled[i].first.native(), named[i]);
    // Holds to the end of the function. Without it, clearing and filling would send
    // currentTextChanged for each passing state of the menu.
    const QSignalBlocker quiet(fileMenu_);
    // Refreshes come often; a list that would read the same is left as it is, with its current
    // entry.
    if (entries != menuShown_) {
        fileMenu_->clear();
        for (const auto& [path, entry] : entries) {
            fileMenu_->addItem(qtext(entry.text()), QByteArray::fromStdString(path));
            fileMenu_->setItemData(fileMenu_->count() - 1, qtext(entry.fileName), FileMenu::fileNameRole);
        }
        menuShown_ = std::move(entries);
    }
    // Both sides are the path's native bytes, stored the same way above, so the search needs no
    // conversion to text.
    const int index = fileMenu_->findData(QByteArray::fromStdString(shown.file.url.native()));
    if (fileMenu_->currentIndex() != index) fileMenu_->setCurrentIndex(index);
    // The cast relies on the constructor having made a FileMenu. The call is needed because the
    // blocked signals did not update the tooltip.
    static_cast<FileMenu*>(fileMenu_)->updateTip();
}

// A page is made the first time it is asked for and then kept, hidden while another is current.
// Only the current page is given the file, so one that was hidden catches up when it is shown
// again.
void InspectorView::showPage(Page page, const ResolvedFile& file) {
    const auto missing = missingText(file);
    // With just the menu, the file name and the stretch in the column the count is 3, so the first
    // page goes in at index 2.
    const auto place = [this](QWidget* made) {
        // After the file menu, before the closing stretch.
        column_->insertWidget(column_->count() - 1, made);
    };
    switch (page) {
        case Page::details:
            if (!details_) {
                details_ = new DetailsPage(model_, file);
                place(details_);
            }
            // Called at every refresh, also for the same file, since a draft, a failure or a new
            // waiting time changes what the page shows.
            details_->present(file, missing);
            break;
        case Page::tracks:
            if (!tracks_) {
                tracks_ = new TracksPage(model_, file.file.url);
                place(tracks_);
            } else if (FileKey(tracks_->file()) != FileKey(file.file.url)) {
                tracks_->setFile(file.file.url);
            }
            break;
        case Page::artwork:
            if (!artwork_) {
                artwork_ = new ArtworkPage(model_, file.file.url);
                place(artwork_);
            } else if (FileKey(artwork_->file()) != FileKey(file.file.url)) {
                artwork_->setFile(file.file.url);
            }
            artwork_->setMissingText(missing);
            break;
    }
    // Visibility comes last, so a page that was hidden already has the present file when it
    // appears.
    if (details_) InPlace::setVisible(*details_, page == Page::details);
    if (tracks_) InPlace::setVisible(*tracks_, page == Page::tracks);
    if (artwork_) InPlace::setVisible(*artwork_, page == Page::artwork);
}

void InspectorView::refresh() {
    // The task follows the selection while the view is shown, not the file or the page.
    if (taskRan_ && isVisible() && model_.reviewID() != taskReviewID_) runTask(true);
    // Read after the task, which may have put another file into the model.
    const LibraryItem* item = Presenter::selectedItem(model_.items(), model_.reviewID());
    const ResolvedFile* file = item ? Presenter::shownFile(*item, model_.inspectorFile()) : nullptr;
    if (!file) {
        stack_->setCurrentWidget(placard_);
        return;
    }
    stack_->setCurrentWidget(content_);
    // Goes before showPage, because it erases failures of a former record that missingText would
    // otherwise have to look at.
    reloadDropped(*item);
    const Page page = this->page();
    for (PageTab* tab : tabs_) tab->setCurrent(tab->page() == page);
    syncMenu(*item, *file);
    showPage(page, *file);
}

}  // namespace corvel
