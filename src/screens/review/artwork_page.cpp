/*
 * Shows a file's artwork choices and hands what the user picks to the model. ArtworkPage watches
 * the model and the artwork setting, and refresh() puts up a picker, a loading row or a message.
 * ArtworkPicker::present() takes the file's draft and passes its options to ArtworkGrid, which
 * keeps, makes or deletes an ArtworkCell for each. A click travels back from the cell through the
 * grid's `picked` to the picker and on to the model. The view does not mark the new choice itself;
 * it waits for the next present().
 */
#include "screens/review/artwork_page.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "app/app_model.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/artwork_presenter.h"
#include "screens/review/choice_row.h"

namespace corvel {
namespace {

namespace Presenter = ArtworkPresenter;

constexpr int gridSpacing = 8;
constexpr qreal cellRadius = 5;
constexpr qreal chosenBorder = 3;

QString text(const std::string& value) { return QString::fromStdString(value); }

ToneLabel* caption(const QString& words, const char* name) {
    auto* label = new ToneLabel(words, Tone::secondary, TextStyle::caption);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// url_ is made from option_, since the parameter has been moved from. That needs option_ to be
// declared before url_ in the class.
ArtworkCell::ArtworkCell(ArtworkOption option, ArtworkStyle style, QWidget* parent)
    : QWidget(parent),
      option_(std::move(option)),
      url_(pictureAddress(option_.path, Presenter::sizeKey(option_.shape))) {
    setObjectName(QStringLiteral("artworkCell"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    const auto preview = Presenter::previewSize(style);
    // The decode size is settled here and does not follow the cell's width, so resizing the grid
    // keeps asking the loader for the same size of picture.
    const int width = style == ArtworkStyle::wide ? preview.width : 185;
    decodeSize_ = QSize(width, static_cast<int>(std::ceil(Presenter::cellHeight(style, width))));
    // The loader is shared and its signal carries the address, so each cell picks out its own. The
    // repaint then asks for the picture again.
    if (url_)
        connect(&ImageLoader::shared(), &ImageLoader::ready, this, [this](const QString& source) {
            if (source == url_) update();
        });
}

void ArtworkCell::setChosen(bool chosen) {
    if (chosen_ == chosen) return;
    chosen_ = chosen;
    update();
}

// Asked at each paint. No value means no address or no picture from the loader, and paintEvent()
// then draws a plain fill.
std::optional<QImage> ArtworkCell::picture() const {
    if (!url_) return std::nullopt;
    return ImageLoader::shared().image(*url_, decodeSize_ * devicePixelRatioF(), this);
}

void ArtworkCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, cellRadius, cellRadius);
    if (const auto image = picture()) {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
        // Scaling and clipping are costly, so the finished picture is kept and made again only
        // when the size in device pixels or the source image changes. A cell 185 by 278 at ratio 2
        // keeps 370 by 556 pixels. Marking a cell as chosen reuses it.
        if (shaped_.size() != pixels || shapedFrom_ != image->cacheKey()) {
            shaped_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            shaped_.setDevicePixelRatio(ratio);
            shaped_.fill(Qt::transparent);
            QPainter cut(&shaped_);
            cut.setRenderHint(QPainter::Antialiasing);
            // Works in logical units, as shaped_ carries the ratio. `cut` ends with this block, so
            // shaped_ is no longer being painted on when it is drawn below.
            paintCovering(cut, *image, area, shape);
            shapedFrom_ = image->cacheKey();
        }
        painter.drawImage(QPointF(0, 0), shaped_);
    } else {
        painter.fillPath(shape, Theme::color(Tone::quaternaryFill, *this));
    }
    if (!chosen_) return;
    // Drawn inside the picture's edge, as a border of the rounded shape itself.
    const qreal inset = chosenBorder / 2;
    painter.setPen(QPen(Theme::color(Tone::accent, *this), chosenBorder));
    painter.setBrush(Qt::NoBrush);
    // A pen lies half on each side of its path. Moving the path in by 1.5 puts the outer edge of
    // the 3 pixel border on the cell's edge, and the radius of 5 - 1.5 = 3.5 makes its outer curve
    // 5 again.
    painter.drawRoundedRect(area.adjusted(inset, inset, -inset, -inset), cellRadius - inset, cellRadius - inset);
}

void ArtworkCell::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the cell before letting go calls the click off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

ArtworkGrid::ArtworkGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("artworkGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes the layout ask heightForWidth(), as the number of rows depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Matches the new options against the cells at hand. Reused cells move from byID_ to `kept`, so
// what stays in byID_ belongs to options that are gone. With cells a, b, c and options b, c, d,
// the cells b and c are kept, d is made and a is deleted. Keeping cells saves their finished
// pictures.
void ArtworkGrid::present(const std::vector<ArtworkOption>& options, ArtworkStyle style,
                          const std::optional<ArtworkOption>& chosen) {
    // Cells are kept by shape and path; a change of shape makes all of them anew.
    if (style != style_) {
        for (ArtworkCell* cell : cells_) delete cell;
        cells_.clear();
        byID_.clear();
        style_ = style;
    }
    std::map<std::string, ArtworkCell*> kept;
    std::vector<ArtworkCell*> ordered;
    for (const ArtworkOption& option : options) {
        const std::string id = option.id();
        // An option listed twice gets one cell. The first has already left byID_, so a second pass
        // would make another cell and overwrite the first in `kept`.
        if (kept.contains(id)) continue;
        ArtworkCell* cell = nullptr;
        if (auto found = byID_.find(id); found != byID_.end()) {
            cell = found->second;
            byID_.erase(found);
        } else {
            cell = new ArtworkCell(option, style_, this);
            connect(cell, &ArtworkCell::clicked, this, [this, cell] {
                if (picked) picked(cell->option());
            });
            // A child added to a parent that is already visible stays hidden until it is shown.
            cell->show();
        }
        // The choice is set on reused cells too, which clears the mark from the one chosen before.
        cell->setChosen(chosen && Presenter::sameChoice(*chosen, option));
        kept[id] = cell;
        ordered.push_back(cell);
    }
    // Until cells_ is replaced below it still holds pointers to the cells deleted here, so only
    // its size may be read in between.
    for (auto& [id, cell] : byID_) delete cell;
    const bool sameCount = ordered.size() == cells_.size();
    byID_ = std::move(kept);
    cells_ = std::move(ordered);
    // The height depends on the count and not on the order. After a change of style cells_ was
    // emptied above, so new cells make the counts differ and the layout asks again.
    if (!sameCount) updateGeometry();
    place();
}

int ArtworkGrid::columns() const {
    return Presenter::columnCount(width(), Presenter::minimumColumn(style_), gridSpacing);
}

ArtworkCell* ArtworkGrid::cell(const ArtworkOption& option) const {
    const auto found = byID_.find(option.id());
    return found == byID_.end() ? nullptr : found->second;
}

// Must round as place() does, or the last row would not fit the height given. With 10 cells in 3
// columns, (10 + 2) / 3 gives 4 rows and 3 gaps of 8 between them. columnCount() has to return at
// least 1, as it is a divisor.
int ArtworkGrid::heightForWidth(int width) const {
    if (cells_.empty()) return 0;
    const int columns = Presenter::columnCount(width, Presenter::minimumColumn(style_), gridSpacing);
    const int rows = (static_cast<int>(cells_.size()) + columns - 1) / columns;
    const double columnWidth = std::floor(double(width - (columns - 1) * gridSpacing) / columns);
    const int cellHeight = static_cast<int>(std::round(Presenter::cellHeight(style_, columnWidth)));
    return rows * cellHeight + (rows - 1) * gridSpacing;
}

// Proposes three columns of the least width with the two gaps between them, and the height that
// goes with it.
QSize ArtworkGrid::sizeHint() const {
    const int width = 3 * Presenter::minimumColumn(style_) + 2 * gridSpacing;
    return QSize(width, heightForWidth(width));
}

QSize ArtworkGrid::minimumSizeHint() const { return QSize(Presenter::minimumColumn(style_), 0); }

void ArtworkGrid::resizeEvent(QResizeEvent*) { place(); }

void ArtworkGrid::place() {
    if (cells_.empty()) return;
    const int columns = this->columns();
    // At 402 wide with 3 columns, 402 - 16 = 386 gives columns of 128. They and their gaps fill
    // 400, so the grid starts at 1.
    const int columnWidth = static_cast<int>(std::floor(double(width() - (columns - 1) * gridSpacing) / columns));
    const int cellHeight = static_cast<int>(std::round(Presenter::cellHeight(style_, columnWidth)));
    // What rounding leaves over is shared on both sides: the grid stands in the middle.
    const int left = (width() - (columns * columnWidth + (columns - 1) * gridSpacing)) / 2;
    for (size_t i = 0; i < cells_.size(); ++i) {
        // Cells run row by row: with 3 columns, cell 4 stands in column 1 of row 1, counted from
        // 0.
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        cells_[i]->setGeometry(left + column * (columnWidth + gridSpacing), row * (cellHeight + gridSpacing),
                               columnWidth, cellHeight);
    }
}

ArtworkPicker::ArtworkPicker(AppModel& model, std::filesystem::path file, QWidget* parent)
    : QWidget(parent), model_(model), file_(std::move(file)) {
    setObjectName(QStringLiteral("artworkPicker"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);

    shapeMenu_ = new QComboBox;
    shapeMenu_->setObjectName(QStringLiteral("shapeMenu"));
    shapeMenu_->setAccessibleName(QStringLiteral("Shape"));
    for (const std::string& entry : Presenter::shapeEntries(ArtworkStyles::current())) shapeMenu_->addItem(text(entry));
    // activated() comes from the user's choice only, so the setCurrentIndex() in present() does
    // not come back here as a change of shape.
    connect(shapeMenu_, &QComboBox::activated, this, [this](int entry) { chooseShape(entry); });
    layout_->addWidget(shapeMenu_, 0, Qt::AlignLeft);

    sourceNote_ = caption(QStringLiteral("Artwork from Apple"), "sourceNote");
    layout_->addWidget(sourceNote_);

    shareSeason_ = new ChoiceBox(QStringLiteral("Use for every episode in this season"));
    shareSeason_->setObjectName(QStringLiteral("shareSeason"));
    connect(shareSeason_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (shown_.seasonKey) model_.setShareSeason(!checked, *shown_.seasonKey, file_);
    });
    layout_->addWidget(shareSeason_);

    writtenNote_ = caption(QStringLiteral("Only the chosen image is written to the file."), "writtenNote");
    layout_->addWidget(writtenNote_);

    grid_ = new ArtworkGrid;
    grid_->picked = [this](const ArtworkOption& option) { pick(option); };
    layout_->addWidget(grid_);

    noImages_ =
        new ToneLabel(QStringLiteral("No images in the database for this one."), Tone::secondary, TextStyle::body);
    noImages_->setObjectName(QStringLiteral("noImages"));
    noImages_->setWordWrap(true);
    layout_->addWidget(noImages_);
    layout_->addStretch(1);
}

void ArtworkPicker::present(const FileDraft& draft) {
    // Kept because the click handlers run later and compare with the draft last shown.
    shown_ = draft;
    const ArtworkStyle setting = ArtworkStyles::current();
    const ArtworkStyle style = Presenter::style(draft, setting);
    const std::optional<ArtworkOption> chosen = draft.chosen(setting);

    // With nothing to use the page says so once: no empty frame, no source, no choice to share.
    const bool nothing = Presenter::nothingToUse(draft, setting);
    // The preview is made again only when its picture or its shape changes.
    const auto size = Presenter::previewSize(style);
    const auto url = pictureAddress(chosen ? std::optional(chosen->path) : std::nullopt, Presenter::sizeKey(style));
    // A Thumb's address and size are given at construction, so a change of either needs a new one.
    // Deleting the old one takes it out of the layout, and index 0 puts the new one back above the
    // shape menu.
    if (!preview_ || preview_->url() != url || preview_->sizeHint().width() != size.width) {
        delete preview_;
        preview_ = new Thumb(url, size.width, size.height, 8, Placeholders::quaternaryFill());
        preview_->setShrinkable();
        preview_->setObjectName(QStringLiteral("artworkPreview"));
        layout_->insertWidget(0, preview_, 0, Qt::AlignLeft);
    }
    InPlace::setVisible(*preview_, !nothing);
    InPlace::setVisible(*shapeMenu_, !Presenter::noImages(draft));

    const auto entries = Presenter::shapeEntries(setting);
    // The items were added in the constructor and only their texts change here, so shapeEntries()
    // has to keep its count and order; setItemText() adds no item.
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (shapeMenu_->itemText(i) != text(entries[static_cast<size_t>(i)]))
            shapeMenu_->setItemText(i, text(entries[static_cast<size_t>(i)]));
    const int entry = Presenter::shapeEntry(draft.styleOverride);
    if (shapeMenu_->currentIndex() != entry) shapeMenu_->setCurrentIndex(entry);

    InPlace::setVisible(*sourceNote_, !nothing && Presenter::fromApple(model_.allFiles(), file_));
    InPlace::setVisible(*shareSeason_, !nothing && draft.seasonKey.has_value());
    InPlace::setVisible(*writtenNote_, !nothing);
    if (draft.seasonKey) shareSeason_->setChecked(!model_.seasonsApart().contains(*draft.seasonKey));

    const auto& options = Presenter::options(draft, style);
    grid_->present(options, style, chosen);
    InPlace::setVisible(*noImages_, nothing);
}

// Changes a copy of the draft and hands it back whole, so the other fields stay as they are in the
// model. It starts from the model's present draft, not from shown_. Without a binding for the file
// there is nothing to change.
void ArtworkPicker::chooseShape(int entry) {
    const auto binding = model_.binding(file_);
    if (!binding) return;
    FileDraft draft = binding->get();
    draft.styleOverride = Presenter::overrideOf(entry);
    binding->set(std::move(draft));
}

void ArtworkPicker::pick(const ArtworkOption& option) {
    // The option already picked for its shape: picking it again would change nothing.
    const auto& picked = option.shape == ArtworkOption::Shape::wide ? shown_.chosenWide : shown_.chosenTall;
    // Tall and wide choices are held apart, so an option is compared only with the choice for its
    // own shape.
    if (picked && Presenter::sameChoice(*picked, option)) return;
    model_.pickArtwork(option, file_);
}

ArtworkPage::ArtworkPage(AppModel& model, std::filesystem::path file, QWidget* parent)
    : QWidget(parent), model_(model), file_(std::move(file)) {
    setObjectName(QStringLiteral("artworkPage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // What the page shows stands at its top, however tall the page is.
    layout_->addStretch(1);
    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(model_.fileWork(), {FileWorkField::drafts, FileWorkField::seasonsApart});
    watch_->watch(model_.reviewList(), {ReviewListField::items});
    watch_->watchSettings({"artworkStyle"});
    // A watch reports changes, so the first state has to be fetched here.
    refresh();
}

// ModelWatch is a complete type here, which the unique_ptr in watch_ needs in order to delete it.
ArtworkPage::~ArtworkPage() = default;

void ArtworkPage::setFile(std::filesystem::path file) {
    file_ = std::move(file);
    // A picker is tied to its file for life, so another file needs a new one, which refresh()
    // makes if that file has a draft.
    delete picker_;
    picker_ = nullptr;
    refresh();
}

void ArtworkPage::setMissingText(const std::optional<QString>& text) {
    if (text == missingText_) return;
    missingText_ = text;
    refresh();
}

// Keeps one of three widgets: the picker when there is a draft, the message when there is none but
// missingText_ is set, else the loading row. Each branch deletes the others and sets their
// pointers to null, because a null pointer is what tells a later call to build the widget again.
// The one that stays is reused across calls.
void ArtworkPage::refresh() {
    const auto draft = model_.binding(file_);
    if (!draft) {
        delete picker_;
        picker_ = nullptr;
        if (missingText_) {
            delete loading_;
            loading_ = nullptr;
            if (!missing_) {
                missing_ = new ToneLabel({}, Tone::secondary, TextStyle::body);
                missing_->setObjectName(QStringLiteral("missingArtwork"));
                missing_->setWordWrap(true);
                layout_->insertWidget(0, missing_);
            }
            InPlace::setText(*missing_, *missingText_);
            return;
        }
        delete missing_;
        missing_ = nullptr;
        if (!loading_) {
            loading_ = new LoadingRow(QStringLiteral("Fetching artwork\u2026"));
            layout_->insertWidget(0, loading_);
        }
        return;
    }
    delete loading_;
    loading_ = nullptr;
    delete missing_;
    missing_ = nullptr;
    if (!picker_) {
        picker_ = new ArtworkPicker(model_, file_);
        layout_->insertWidget(0, picker_);
    }
    // An existing picker is given the new draft rather than replaced, so its grid can keep its
    // cells.
    picker_->present(draft->get());
}

}  // namespace corvel
