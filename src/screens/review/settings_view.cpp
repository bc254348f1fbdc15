/*
 * Builds the Settings window section by section and keeps one copy of its state in fields. A
 * control's handler updates the field, where there is one, and stores the setting, then calls
 * refresh(), which writes the whole state back into the controls. Work that ends later (the
 * model's note, the keyring, the confirmation) follows the same path through a QPointer, since the
 * window may be gone by then. The make functions must have run before the first refresh(), which
 * uses the controls without checking them. SourceList holds its own order while a row is dragged
 * and hands it back through moved.
 */
#include "screens/review/settings_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/app_model.h"
#include "app/build_info.h"
#include "app/token_keyring.h"
#include "app/updater.h"
#include "foundation/key_store.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "screens/kit/alerts.h"
#include "screens/kit/desktop.h"
#include "screens/kit/form_controls.h"
#include "screens/kit/grouped_form.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "sources/source_settings.h"
#include "tagging/artwork.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using SettingsText::TokenState;

// The width is fixed. The height is an upper bound, and also what sizeHint() falls back on when Qt
// reports no screen.
constexpr int formWidth = 640;
constexpr int formHeight = 1000;

// Shared by makeSmartGuessing() and refresh(), so the label reads the same before and after the
// first refresh.
QString checking() { return QStringLiteral("Checking\u2026"); }

// Whether new files can be made in the folder. access() says yes to root everywhere but on a
// read-only mount, so a file is made and removed again.
bool canWriteTo(const fs::path& folder) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    // Making a file in a directory takes both write and search permission, hence W_OK together
    // with X_OK. This cheap test comes first, so that a plainly unsuitable folder is never
    // touched.
    if (!fs::is_directory(folder, error) || ::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    // mkostemp() needs the six X at the very end and overwrites them in place with a unique
    // suffix. The name must therefore be a writable string, and after the call probe holds the
    // real path that unlink() needs.
    std::string probe = (folder / ".corvel-write-check-XXXXXX").string();
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread before
    // the close.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// A chosen folder as every screen names it.
QString nameOf(const fs::path& folder) { return QString::fromStdString(AppModel::folderName(folder)); }

// For values worth copying, such as the version line: the text can be selected with the mouse.
QLabel* valueLabel(const QString& text) {
    auto* label = new ToneLabel(text, Tone::secondary, TextStyle::body);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// What needs the user under a row: a caption in orange.
ToneLabel* problemLabel(const char* name) {
    // Starts empty. refresh() fills in the text and shows the label, or the row around it, only
    // while there is a problem.
    auto* label = new ToneLabel({}, Tone::orange, TextStyle::caption);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// A labelled switch whose label also names it for assistive technology.
ToggleSwitch* addSwitch(FormSection& section, const QString& label, const char* name,
                        std::function<void(bool)> flipped) {
    // The label goes in twice: to the switch itself and to the visible row.
    auto* toggle = new ToggleSwitch(label);
    toggle->setObjectName(QString::fromLatin1(name));
    // The switch is also the context object of the connection, so the callback is dropped when the
    // switch is destroyed.
    QObject::connect(toggle, &ToggleSwitch::flipped, toggle, std::move(flipped));
    section.addRow(label, toggle);
    return toggle;
}

}  // namespace

// The sources in the user's order, reordered by dragging a row: a press, moves and a release
// inside the list, so that the order changes under the pointer and is stored once on release.
// From the keyboard, the arrows choose a row and Alt with an arrow moves it, stored at each move.
class SettingsView::SourceList : public QWidget {
public:
    // Layout in place(), hit testing in indexAt() and the separator lines all count in this
    // height, so rows must not differ from it.
    static constexpr int rowHeight = 32;

    // Makes one row per source, in the fixed order of allCases. Nothing is positioned here: the
    // rows get their places once setOrder() or a resize calls place(). The Apple TV switch is made
    // by the caller, which keeps using it, and is only housed here.
    SourceList(ToggleSwitch* appleTVSwitch, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("sourceList"));
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Sources"));
        // The height follows from the number of sources: three of them would give 3 * 32 = 96
        // pixels.
        setFixedHeight(rowHeight * static_cast<int>(SourceIDs::allCases.size()));
        for (SourceID id : SourceIDs::allCases) {
            auto* row = new QWidget(this);
            row->setObjectName(QStringLiteral("source.") + QString::fromUtf8(rawValue(id).data()));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(10, 2, 10, 2);
            layout->setSpacing(10);
            auto* handle = new SymbolView(QStringLiteral("line.3.horizontal"), Tone::tertiary, 14, row);
            handle->setCursor(Qt::OpenHandCursor);
            layout->addWidget(handle);
            auto* name = new QLabel(SettingsText::sourceName(id), row);
            name->setObjectName(QStringLiteral("name"));
            layout->addWidget(name);
            layout->addStretch(1);
            // Apple TV is the one source that can be turned off. Adding the switch to this layout
            // also makes the row its parent.
            if (id == SourceID::appleTV)
                layout->addWidget(appleTVSwitch);
            else
                layout->addWidget(new ToneLabel(QStringLiteral("Always on"), Tone::secondary, TextStyle::callout, row));
            rows_[id] = row;
        }
    }

    // Called with the complete new order, not with the single move. It is set after construction,
    // so callers test it first.
    std::function<void(std::vector<SourceID>)> moved;

    // Takes the order from the view. During a drag the call is ignored, because refresh() can run
    // at any moment, for example when the keyring answers, and would put the row back from under
    // the pointer.
    void setOrder(const std::vector<SourceID>& order) {
        if (dragged_) return;
        order_ = order;
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

    // Repaints on gaining and losing focus, because the ring is drawn by this widget in
    // paintEvent().
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }

    // Up and Down give a step of -1 or 1; any other key gives 0 and goes to the base class. Keys
    // are also passed on during a drag, so that two ways of reordering can't mix.
    void keyPressEvent(QKeyEvent* event) override {
        const int step = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : 0;
        // Arrows on the numeric keypad carry KeypadModifier. Without masking it they would match
        // neither the plain nor the Alt case.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (step == 0 || order_.empty() || dragged_ || (modifiers != Qt::NoModifier && modifiers != Qt::AltModifier))
            return QWidget::keyPressEvent(event);
        const int at = currentIndex();
        // Stops at the ends rather than wrapping round: Up on row 0 gives -1, which is clamped to
        // 0, so to equals at and an Alt move does nothing.
        const int to = std::clamp(at + step, 0, static_cast<int>(order_.size()) - 1);
        // Pins the source before the swap. When no row was chosen yet, currentIndex() answered 0,
        // and without this line the mark would stay on the first row instead of following the
        // moved source.
        current_ = order_[static_cast<size_t>(at)];
        if (modifiers == Qt::AltModifier && to != at) {
            std::swap(order_[static_cast<size_t>(at)], order_[static_cast<size_t>(to)]);
            place();
            // The order is copied into the by-value argument, so the setOrder() that follows from
            // the view's refresh() can assign order_ without disturbing it.
            if (moved) moved(order_);
        } else if (modifiers == Qt::NoModifier) {
            current_ = order_[static_cast<size_t>(to)];
            update();
        }
        // Accepted even when nothing moved at an end; otherwise the arrow would travel on to the
        // surrounding scroll area and scroll it.
        event->accept();
    }

    // Starts a drag. An empty order is turned away here, which lets the move and release handlers
    // rely on dragged_ being one of order_.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || order_.empty()) return QWidget::mousePressEvent(event);
        dragged_ = order_[indexAt(event->position().y())];
        current_ = dragged_;
        // Kept to tell on release whether the order really changed.
        before_ = order_;
        update();
    }

    // Moves the dragged source to the row under the pointer and shifts those in between by one.
    // Only the local order changes; the view hears of it on release.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragged_) return QWidget::mouseMoveEvent(event);
        const auto from = std::find(order_.begin(), order_.end(), *dragged_);
        const auto to = order_.begin() + indexAt(event->position().y());
        // Moving down rotates the source past the others: with A B C D, dragging A to index 2
        // gives B C A D. Moving up does the reverse: dragging D to index 1 gives A D B C. On its
        // own row neither branch runs.
        if (from < to)
            std::rotate(from, from + 1, to + 1);
        else if (to < from)
            std::rotate(to, from, from + 1);
        place();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing another button while the left one is held doesn't end the drag.
        if (!dragged_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
        // Applies the release position too, in case the last move event came from another row. It
        // must run while dragged_ is still set, or the move would be ignored.
        mouseMoveEvent(event);
        // Must come before moved(): the callback leads back to setOrder(), which ignores calls
        // during a drag.
        dragged_.reset();
        update();
        // A plain click, or a drag that ends where it began, stores nothing.
        if (order_ != before_ && moved) moved(order_);
    }

    // Draws beneath the row widgets: the fill behind the dragged row, the separators, then the
    // focus ring.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (dragged_) {
            const QWidget* row = rows_.at(*dragged_);
            painter.fillRect(row->geometry(), Theme::color(Tone::quaternaryFill, *this));
        }
        painter.setPen(QPen(Theme::color(Tone::separator, *this), 1));
        // Starts at 1, so lines fall only between rows: three rows get lines at y = 32 and y = 64.
        for (int i = 1; i < static_cast<int>(order_.size()); ++i)
            painter.drawLine(10, i * rowHeight, width() - 10, i * rowHeight);
        if (Theme::showsFocusMark(*this) && !order_.empty()) {
            // The ring is inset by one pixel so that it stays within its row and clear of the
            // separators.
            const QRect row = rows_.at(order_[static_cast<size_t>(currentIndex())])->geometry();
            Theme::paintFocusRing(painter, QRectF(row).adjusted(1, 1, -1, -1), 5, Theme::color(Tone::accent, *this));
        }
    }

private:
    // The row the keyboard is on: the last chosen, else the first.
    int currentIndex() const {
        // The choice is kept as a source and not as an index, so it stays with its row through any
        // reordering. The index is looked up afresh each time.
        const auto found = current_ ? std::find(order_.begin(), order_.end(), *current_) : order_.end();
        return found == order_.end() ? 0 : static_cast<int>(found - order_.begin());
    }

    // Turns a height in the list into a row: y = 70 gives 70 / 32 = 2. A pointer above or below
    // the list counts as the first or last row, so a drag may leave the widget. The order must not
    // be empty, as the upper bound would then be -1.
    int indexAt(qreal y) const {
        const int index = static_cast<int>(y) / rowHeight;
        return std::clamp(y < 0 ? 0 : index, 0, static_cast<int>(order_.size()) - 1);
    }

    // Gives each row its slot by hand, since the list has no layout of its own. It runs after
    // every change of order and on resize, which is how the rows follow the width.
    void place() {
        for (size_t i = 0; i < order_.size(); ++i)
            rows_.at(order_[i])->setGeometry(0, static_cast<int>(i) * rowHeight, width(), rowHeight);
        update();
    }

    // Filled once in the constructor; the widgets belong to this widget as their parent. Looked up
    // with at(), which throws for a source that has no row.
    std::map<SourceID, QWidget*> rows_;
    // What is on screen now. It differs from the view's sources_ only while a drag is under way.
    std::vector<SourceID> order_;
    // Set from press to release, and so also the sign that a drag is going on.
    std::optional<SourceID> dragged_;
    std::optional<SourceID> current_;
    // The order at the moment of the press; meaningful only during a drag.
    std::vector<SourceID> before_;
};

// Seeds the fields from the stored settings, builds the sections, then asks for the two slow
// answers. The defaults apply when nothing is stored: English as the language, Media Library
// changes off, and new files not placed beside the original.
SettingsView::SettingsView(AppModel& model, Updater& updater, Services services, QWidget* parent)
    : QScrollArea(parent),
      model_(model),
      updater_(updater),
      services_(services),
      appearance_(AppearanceChoice::current()),
      allowLibrary_(Settings::boolValue("allowLibraryWrites", false)),
      keepLanguages_(QString::fromStdString(Settings::string("keepLanguages").value_or("English"))),
      sameFolder_(Settings::boolValue("outputSameFolder", false)),
      folderName_(QString::fromStdString(AppModel::currentOutputFolderName())),
      sources_(SourceSettings::order()),
      appleTVOn_(SourceSettings::appleTVOn()) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own, where nothing would show the focus: Tab goes to what it holds.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);

    // Has no parent yet; setWidget() below hands it to the scroll area, which then owns it.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    form->setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    // The sections appear in the order listed, and a braced list is also evaluated left to right.
    // All controls must exist before the refresh() at the end of the constructor.
    for (QWidget* section :
         {makeSources(), makeToken(), makeAppearance(), makeWriting(), makeSmartGuessing(), makeAbout(), makeCredits()})
        layout->addWidget(section);
    // Takes up spare height, so that the sections keep their own size at the top.
    layout->addStretch(1);
    setWidget(form);
    setFixedWidth(formWidth);
    // The window can be made shorter, in which case the form scrolls, but not taller than the
    // hint.
    setMaximumHeight(sizeHint().height());

    // Made after the sections, because its callback is refresh().
    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(updater_, {UpdaterField::canCheck});
    // These are the settings refresh() reads afresh each time instead of from a field, so a change
    // made elsewhere must trigger it.
    watch_->watchSettings({"appearance", "artworkStyle", "fixForAppleTV"});

    // Both answers may take a while (the keyring up to its time-out, the local model 2 s); the
    // window shows "Checking…" meanwhile.
    QPointer<SettingsView> alive(this);
    services_.runtime.workers.run([] { return AIGuesser::availabilityNote(); },
                                  [alive](std::string note) {
                                      if (!alive) return;
                                      alive->modelNote_ = QString::fromStdString(note);
                                      alive->refresh();
                                  });
    // The environment's token comes first: when it is set, the keyring isn't asked at all and the
    // state stays environment for the life of the window.
    if (KeyStore::environmentToken()) {
        tokenState_ = TokenState::environment;
    } else if (KeyStore::automated()) {
        // An automated run depends on nothing outside it, the keyring included.
        tokenState_ = TokenState::none;
    } else {
        // Set before the lookup starts, so that Save and Remove stay off until the answer is in.
        keyringBusy_ = true;
        services_.keyring.lookUp(services_.runtime, [alive](TokenKeyring::Found found) {
            // Comes before the alive test on purpose: the token is for the whole program and must
            // be kept even if the window was closed meanwhile. Without an answer, what KeyStore
            // holds is left alone.
            if (found.answered) KeyStore::setSaved(found.token);
            if (!alive) return;
            alive->keyringBusy_ = false;
            alive->tokenState_ = found.token ? TokenState::saved : TokenState::none;
            alive->refresh();
        });
    }
    refresh();
}

// Defined here because the header only declares ModelWatch, and unique_ptr needs the complete type
// to delete it.
SettingsView::~SettingsView() = default;

// On a screen with 800 pixels available this gives 640 by 800; with 1400 available it gives 640 by
// 1000.
QSize SettingsView::sizeHint() const {
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const int available = shown ? shown->availableGeometry().height() : formHeight;
    return QSize(formWidth, std::min(formHeight, available));
}

QWidget* SettingsView::makeSources() {
    auto* section = new FormSection(
        QStringLiteral("Where details come from"),
        QStringLiteral("Corvel asks the first source that knows the show, season and episode (or the film), then the "
                       "next one. Drag to change the order, or choose a source and press Alt+Up or Alt+Down. Apple TV "
                       "(unofficial) reads the Apple TV app's public "
                       "catalogue, which Apple doesn't document: if it stops answering, Corvel quietly uses the next "
                       "source."));
    // Made before the list, which places it in the Apple TV row. The view keeps the pointer so
    // that refresh() can set it.
    appleTVSwitch_ = new ToggleSwitch(SettingsText::sourceName(SourceID::appleTV));
    appleTVSwitch_->setObjectName(QStringLiteral("appleTVSwitch"));
    connect(appleTVSwitch_, &ToggleSwitch::flipped, this, [this](bool on) {
        appleTVOn_ = on;
        ScreenSettings::set("sourceOn.appleTV", on);
        refresh();
    });
    sourceList_ = new SourceList(appleTVSwitch_, nullptr);
    // Called once per finished drag or Alt move, never while a row is still being dragged.
    sourceList_->moved = [this](std::vector<SourceID> order) { moveSources(std::move(order)); };
    section->addRow(sourceList_, false);
    return section;
}

QWidget* SettingsView::makeToken() {
    auto* section = new FormSection(QStringLiteral("TMDB access token"));
    auto* line = new QWidget;
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(8);
    tokenField_ = new QLineEdit;
    tokenField_->setObjectName(QStringLiteral("tokenField"));
    // Shows dots in place of the characters, so the token can't be read off the screen.
    tokenField_->setEchoMode(QLineEdit::Password);
    tokenField_->setPlaceholderText(QStringLiteral("Paste your TMDB API read access token"));
    saveToken_ = new QPushButton(QStringLiteral("Save"));
    saveToken_->setObjectName(QStringLiteral("saveToken"));
    removeToken_ = new QPushButton(QStringLiteral("Remove"));
    removeToken_->setObjectName(QStringLiteral("removeToken"));
    lineLayout->addWidget(tokenField_, 1);
    lineLayout->addWidget(saveToken_);
    lineLayout->addWidget(removeToken_);
    section->addRow(line);

    auto* notes = new QWidget;
    auto* notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->setSpacing(2);
    tokenStatus_ = new ToneLabel({}, Tone::secondary, TextStyle::caption);
    tokenStatus_->setObjectName(QStringLiteral("tokenStatus"));
    tokenProblemLabel_ = problemLabel("tokenProblem");
    notesLayout->addWidget(tokenStatus_);
    notesLayout->addWidget(tokenProblemLabel_);
    section->addNote(notes);

    // Fires on every change, including the clear() after a successful save, to keep the Save
    // button in step with the text. refresh() never sets this field's text, so the two can't call
    // each other endlessly.
    connect(tokenField_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Fires only when the user edits. A message about the last token thus stays until the text is
    // changed by hand.
    connect(tokenField_, &QLineEdit::textEdited, this, [this] {
        tokenProblem_.reset();
        refresh();
    });
    connect(tokenField_, &QLineEdit::returnPressed, this, [this] {
        // Return reaches this handler whether or not the button is enabled, so it must respect the
        // same condition.
        if (saveToken_->isEnabled()) saveToken();
    });
    connect(saveToken_, &QPushButton::clicked, this, [this] { saveToken(); });
    connect(removeToken_, &QPushButton::clicked, this, [this] { removeToken(); });
    return section;
}

QWidget* SettingsView::makeAppearance() {
    auto* section = new FormSection;
    QStringList labels;
    // The segments follow allCases, which lets the chosen index be used directly to find the case,
    // and refresh() select by the same index.
    for (auto choice : AppearanceChoice::allCases)
        labels << QString::fromUtf8(AppearanceChoice(choice).rawValue().data());
    appearancePicker_ = new SegmentedControl(labels);
    appearancePicker_->setObjectName(QStringLiteral("appearancePicker"));
    appearancePicker_->setAccessibleName(QStringLiteral("Appearance"));
    connect(appearancePicker_, &SegmentedControl::chosen, this, [this](int index) {
        const AppearanceChoice choice = AppearanceChoice::allCases[static_cast<size_t>(index)];
        AppearanceChoice::setCurrent(choice);
        appearance_ = choice;
        refresh();
    });
    section->addRow(QStringLiteral("Appearance"), appearancePicker_);
    return section;
}

QWidget* SettingsView::makeWriting() {
    auto* section = new FormSection(
        QStringLiteral("Writing"),
        QStringLiteral("For each preferred language an MKV keeps the best surround track plus a stereo track and that "
                       "language's subtitles; the rest is left out (changeable per file). Fix for Apple TV rebuilds "
                       "the sound layout of files over 1 second; the picture is never touched. With Media Library "
                       "changes off, those files can be reviewed but not changed; with them on, each file's original "
                       "tags and covers are saved and checked first. New files from MKV conversions go to the chosen "
                       "folder; MP4 and M4V files are changed in place."));

    artworkPicker_ = new QComboBox;
    artworkPicker_->setObjectName(QStringLiteral("artworkPicker"));
    // The items must stay in the order of ArtworkStyles::allCases, because the handler looks up
    // the style by index and refresh() selects 1 for tall and 0 otherwise.
    artworkPicker_->addItem(QStringLiteral("Apple TV (wide)"));
    artworkPicker_->addItem(QStringLiteral("Mac & iPhone (tall)"));
    // activated comes only from the user's choice, not from setCurrentIndex(), so refresh()
    // doesn't store the setting again.
    connect(artworkPicker_, &QComboBox::activated, this, [this](int index) {
        ScreenSettings::set("artworkStyle", std::string(rawValue(ArtworkStyles::allCases[static_cast<size_t>(index)])));
        refresh();
    });
    section->addRow(QStringLiteral("Artwork for"), artworkPicker_);

    languagesField_ = new QLineEdit;
    languagesField_->setObjectName(QStringLiteral("languagesField"));
    languagesField_->setPlaceholderText(QStringLiteral("English, French"));
    languagesField_->setMinimumWidth(260);
    languagesField_->setText(keepLanguages_);
    // Uses textEdited and not textChanged, so that text set by refresh() isn't stored. Every
    // keystroke is stored as typed, even when it names no language yet; the note below only tells
    // the user.
    connect(languagesField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        keepLanguages_ = text;
        ScreenSettings::set("keepLanguages", text.toStdString());
        refresh();
    });
    // Return stores the text even if it wasn't edited, which writes the default English into the
    // settings when none was stored.
    connect(languagesField_, &QLineEdit::returnPressed, this,
            [this] { ScreenSettings::set("keepLanguages", keepLanguages_.toStdString()); });
    section->addRow(QStringLiteral("Preferred languages"), languagesField_);
    languagesNote_ = problemLabel("languagesNote");
    // The row around the note is kept as well, since refresh() hides the whole row and not just
    // its label.
    languagesNoteRow_ = section->addNote(languagesNote_);

    fixSwitch_ = addSwitch(*section, QStringLiteral("Fix for Apple TV"), "fixSwitch", [this](bool on) {
        ScreenSettings::set("fixForAppleTV", on);
        refresh();
    });
    // The only switch here that doesn't always store at once: turning it on may first ask the
    // user.
    librarySwitch_ = addSwitch(*section, QStringLiteral("Allow changes to my Media Library"), "librarySwitch",
                               [this](bool on) { flipLibrary(on); });
    sameFolderSwitch_ =
        addSwitch(*section, QStringLiteral("Same folder as the original"), "sameFolderSwitch", [this](bool on) {
            sameFolder_ = on;
            ScreenSettings::set("outputSameFolder", on);
            refresh();
        });

    // The stretch added first pushes the folder's name and the button to the right edge.
    auto* folderLine = new QHBoxLayout;
    folderLine->setSpacing(10);
    folderText_ = new ToneLabel({}, Tone::secondary, TextStyle::body);
    folderText_->setObjectName(QStringLiteral("folderText"));
    chooseFolder_ = new QPushButton(QStringLiteral("Choose\u2026"));
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    connect(chooseFolder_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    folderLine->addStretch(1);
    folderLine->addWidget(folderText_);
    folderLine->addWidget(chooseFolder_);
    section->addRow(QStringLiteral("Save new files to"), folderLine);
    folderProblemLabel_ = problemLabel("folderProblem");
    folderProblemRow_ = section->addNote(folderProblemLabel_);
    return section;
}

QWidget* SettingsView::makeSmartGuessing() {
    auto* section = new FormSection(
        QStringLiteral("Smart guessing"),
        QStringLiteral("The local model is used to read messy file names. Titles and descriptions always come from the "
                       "database. All guesses are processed on this computer, and only the cleaned-up title is sent "
                       "to the database to search."));
    // Reads "Checking…" until the worker's note arrives; refresh() treats an empty modelNote_ as
    // no answer yet.
    modelNoteLabel_ = new ToneLabel(checking(), Tone::secondary, TextStyle::body);
    modelNoteLabel_->setObjectName(QStringLiteral("modelNote"));
    section->addRow(QStringLiteral("On-device model"), modelNoteLabel_);
    return section;
}

QWidget* SettingsView::makeAbout() {
    auto* section = new FormSection(QStringLiteral("About"));
    auto* version = valueLabel(QString::fromStdString(BuildInfo::versionLine()));
    version->setObjectName(QStringLiteral("versionLine"));
    section->addRow(QStringLiteral("Corvel"), version);
    checkForUpdates_ = new QPushButton(QStringLiteral("Check for Updates\u2026"));
    checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] { updater_.check(); });
    section->addRow(QStringLiteral("Updates"), checkForUpdates_);
    return section;
}

QWidget* SettingsView::makeCredits() {
    auto* section = new FormSection(QStringLiteral("Credits"));
    auto* notice = new ToneLabel(QStringLiteral("This application uses TMDB and the TMDB APIs but is not endorsed, "
                                                "certified, or otherwise approved by TMDB."),
                                 Tone::secondary, TextStyle::caption);
    notice->setWordWrap(true);
    section->addRow(notice);
    // Copied into the handler below, which outlives this function.
    const std::string site = CORVEL_TMDB_SITE;
    auto* link = new LinkButton(SettingsText::siteName(site), TextStyle::caption);
    link->setObjectName(QStringLiteral("tmdbLink"));
    connect(link, &LinkButton::clicked, this, [site] { Desktop::shared().openUrl(site); });
    section->addRow(link);
    section->addRow(new ToneLabel(QStringLiteral("Apple TV and iTunes details and artwork from Apple."),
                                  Tone::secondary, TextStyle::caption));
    return section;
}

// Writes the state into every control that can change. It asks nothing slow and stores nothing, so
// it can be called after any change and as often as needed.
void SettingsView::refresh() {
    sourceList_->setOrder(sources_);
    appleTVSwitch_->setChecked(appleTVOn_);

    const bool fromEnvironment = tokenState_ == TokenState::environment;
    InPlace::setEnabled(*tokenField_, !fromEnvironment);
    // Depends on the text in the field as well as on the state, which is why each change of the
    // text leads here.
    InPlace::setEnabled(*saveToken_, SettingsText::canSaveToken(tokenField_->text(), tokenState_, keyringBusy_));
    InPlace::setEnabled(*removeToken_, SettingsText::canRemoveToken(tokenState_, keyringBusy_));
    InPlace::setText(*tokenStatus_, SettingsText::tokenStatus(tokenState_));
    InPlace::setText(*tokenProblemLabel_, tokenProblem_.value_or(QString()));
    InPlace::setVisible(*tokenProblemLabel_, tokenProblem_.has_value());

    // Read from the setting itself and not from appearance_, so a change made outside this window
    // shows too.
    const auto current = AppearanceChoice::current();
    for (size_t i = 0; i < AppearanceChoice::allCases.size(); ++i)
        if (AppearanceChoice(AppearanceChoice::allCases[i]) == current)
            appearancePicker_->setSelected(static_cast<int>(i));
    artworkPicker_->setCurrentIndex(ArtworkStyles::current() == ArtworkStyle::tall ? 1 : 0);

    InPlace::setText(*languagesField_, keepLanguages_);
    const auto note = SettingsText::languagesNote(keepLanguages_);
    InPlace::setText(*languagesNote_, note.value_or(QString()));
    InPlace::setVisible(*languagesNoteRow_, note.has_value());

    fixSwitch_->setChecked(model_.fixForAppleTV());
    librarySwitch_->setChecked(allowLibrary_);
    sameFolderSwitch_->setChecked(sameFolder_);
    // With the switch on, the chosen folder's name is hidden but kept in folderName_, and it
    // returns when the switch goes off.
    InPlace::setText(*folderText_, SettingsText::folderText(sameFolder_, folderName_));
    InPlace::setEnabled(*chooseFolder_, !sameFolder_);
    InPlace::setText(*folderProblemLabel_, folderProblem_.value_or(QString()));
    InPlace::setVisible(*folderProblemRow_, folderProblem_.has_value());

    InPlace::setText(*modelNoteLabel_, modelNote_.isEmpty() ? checking() : modelNote_);
    InPlace::setEnabled(*checkForUpdates_, updater_.canCheck());
}

// Takes the list's new order. It is stored before it is announced, so that whoever hears the
// announcement can already read it, and sources_ is set before refresh() hands it back to the
// list.
void SettingsView::moveSources(std::vector<SourceID> order) {
    sources_ = std::move(order);
    SourceSettings::setOrder(sources_);
    ScreenSettings::announce("sourceOrder");
    refresh();
}

// Turning off takes effect at once; turning on goes through confirmLibrary(). The record that the
// explanation was accepted is left in place, so turning it on again doesn't ask.
void SettingsView::flipLibrary(bool on) {
    if (on) return confirmLibrary();
    ScreenSettings::set("allowLibraryWrites", false);
    allowLibrary_ = false;
    refresh();
}

// Asks once and remembers the consent. After that the switch works without a question.
void SettingsView::confirmLibrary() {
    if (Settings::boolValue("libraryWritesExplained", false)) {
        ScreenSettings::set("allowLibraryWrites", true);
        allowLibrary_ = true;
        refresh();
        return;
    }
    QPointer<SettingsView> alive(this);
    Alerts::shared().ask(
        window(), QStringLiteral("Allow changes to your Media Library?"),
        QStringLiteral(
            "Corvel will write details and artwork into the files you choose. Before it changes any file, it "
            "saves that file's original tags and covers on this computer and checks the saved copy; if that "
            "fails, the file is not touched. You can put the originals back with Restore Original Details, "
            "for one file or a whole run from History. The picture and sound are never re-encoded."),
        {QStringLiteral("Allow Changes"), QStringLiteral("Cancel")}, [alive](std::optional<int> button) {
            // Button 0 is Allow Changes. Cancel gives 1 and a dismissed question gives no value;
            // neither equals 0, so nothing is stored.
            if (button != 0) return;
            // Both settings are stored before the alive test: the user's consent counts even if
            // the view has gone.
            ScreenSettings::set("libraryWritesExplained", true);
            ScreenSettings::set("allowLibraryWrites", true);
            if (!alive) return;
            alive->allowLibrary_ = true;
            alive->refresh();
        });
}

// Lets the user pick a folder and stores it only if a file can be made there. After a refusal the
// earlier folder stays in use and the message names the refused one.
void SettingsView::chooseFolder() {
    // Cleared before the question, so an old message also goes away when the user cancels.
    folderProblem_.reset();
    const auto folder = Desktop::shared().chooseFolder(QStringLiteral("Where should new files be saved?"), this);
    if (folder && !canWriteTo(*folder)) {
        folderProblem_ = SettingsText::cannotWriteTo(nameOf(*folder));
    } else if (folder) {
        ScreenSettings::setPath("outputFolder", folder->string());
        folderName_ = nameOf(*folder);
    }
    refresh();
}

// Checks the text, then has the keyring store it. The window stays usable meanwhile, with
// keyringBusy_ keeping a second request from starting.
void SettingsView::saveToken() {
    const QString typed = tokenField_->text();
    if (!SettingsText::canSaveToken(typed, tokenState_, keyringBusy_)) return;
    tokenProblem_ = SettingsText::tokenProblem(typed);
    if (tokenProblem_) return refresh();
    keyringBusy_ = true;
    refresh();
    // Surrounding space, easily pasted along, is cut off. The callback keeps its own copy, because
    // the field may have changed or gone by the time it runs.
    const std::string token = typed.trimmed().toStdString();
    QPointer<SettingsView> alive(this);
    services_.keyring.store(services_.runtime, token, [alive, token](bool stored) {
        // The running program takes over the token only once the keyring has it, and does so even
        // if the window is closed.
        if (stored) KeyStore::setSaved(token);
        if (!alive) return;
        alive->keyringBusy_ = false;
        if (stored) {
            // Emptied only on success; after a failure the text stays for another try. clear()
            // sets off a refresh() while tokenState_ still has its old value, which the one at the
            // end puts right.
            alive->tokenField_->clear();
            alive->tokenState_ = TokenState::saved;
        } else {
            alive->tokenProblem_ = SettingsText::keyringMissing();
        }
        alive->refresh();
    });
}

// The counterpart of saveToken(). Text typed in the field is left alone, since only the saved
// token is removed.
void SettingsView::removeToken() {
    if (!SettingsText::canRemoveToken(tokenState_, keyringBusy_)) return;
    keyringBusy_ = true;
    tokenProblem_.reset();
    refresh();
    QPointer<SettingsView> alive(this);
    services_.keyring.clear(services_.runtime, [alive](bool cleared) {
        // The token is forgotten only when the keyring confirms. On failure KeyStore and
        // tokenState_ keep their values, so the window still shows it as saved and Remove can be
        // tried again.
        if (cleared) KeyStore::setSaved(std::nullopt);
        if (!alive) return;
        alive->keyringBusy_ = false;
        if (cleared)
            alive->tokenState_ = TokenState::none;
        else
            alive->tokenProblem_ = SettingsText::keyringMissing();
        alive->refresh();
    });
}

}  // namespace corvel
