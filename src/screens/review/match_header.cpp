/*
 * Builds its widgets once in the constructor and fills them again on each present(), which takes
 * the wording from MatchHeaderPresenter and the confirmations, skip reason and failed details from
 * the model. Only the poster and the reason lines are made anew, and only when their address or
 * text differs from what is shown. The two buttons write to the model and change nothing here
 * themselves: the outcome shows at the next present(). The text getters read what the widgets
 * hold, so they follow the last present(), not the model.
 */
#include "screens/review/match_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "screens/kit/clamped_label.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/pictures.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/match_header_presenter.h"

namespace corvel {
namespace {

namespace Presenter = MatchHeaderPresenter;

QString qtext(const std::string& value) { return QString::fromStdString(value); }

// A caption on a capsule in the quaternary fill, padded 6 left and right and 1 above and below. In
// a narrow column it is cut with an ellipsis and holds its whole text in its tooltip.
class Capsule : public QLabel {
public:
    // Maximum lets a layout shrink the capsule down to minimumSizeHint() but not stretch it past
    // its caption. The margins are what contentsRect() leaves out when the text is measured and
    // drawn.
    explicit Capsule(QWidget* parent) : QLabel(parent) {
        setFont(Theme::font(TextStyle::caption));
        setContentsMargins(6, 1, 6, 1);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    // Room for one wide letter and the ellipsis, plus the 6 + 6 of the side margins. QLabel's own
    // minimum is its whole text, which would hold a narrow column open instead of letting the
    // caption be cut.
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")) + 12, sizeHint().height()};
    }

protected:
    // Draws the text here rather than through QLabel, which would clip it without an ellipsis.
    // Half the height as radius makes the ends semicircles: a capsule 18 high has corners of
    // radius 9.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const qreal radius = height() / 2.0;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(shape, Theme::color(Tone::quaternaryFill, *this));
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown(area.width()));
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Asks shown() as the painter does, so that the tooltip appears for just the widths at
        // which the caption is cut, and is cleared again once the column is wide enough.
        const bool cut = shown(contentsRect().width()) != text();
        if (toolTip() != (cut ? text() : QString())) setToolTip(cut ? text() : QString());
    }

private:
    QString shown(int width) const {
        // Whole-pixel widths round a text that just fits down below its true width.
        if (QFontMetricsF(font()).horizontalAdvance(text()) <= width) return text();
        return fontMetrics().elidedText(text(), Qt::ElideRight, width);
    }
};

}  // namespace

// The status dot: a filled circle, green when settled, else orange.
class MatchHeader::Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setGood(bool good) {
        if (good == good_) return;
        good_ = good;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle has no outline, and its fill reaches the edges of the 8 by 8
        // square.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(good_ ? Tone::green : Tone::orange, *this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    // A new dot is orange until setGood(true).
    bool good_ = false;
};

SourceLabel::SourceLabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sourceLabel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // A starting symbol only: present() sets the one of the match's source.
    symbol_ = new SymbolView(QStringLiteral("film"), Tone::secondary, 11, this);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    // Cut rather than widen a narrow column.
    text_ = new ClampedLabel({}, 1, Qt::ElideRight, Tone::secondary, Theme::font(TextStyle::caption), this);
    layout->addWidget(text_, 1);
}

// The tooltip belongs to the whole row, symbol included. An empty one is set too, so that a row
// going from Apple to TMDB loses the Apple explanation.
void SourceLabel::present(const Match& match) {
    const auto source = Presenter::source(match);
    symbol_->setSymbol(qtext(source.symbol), Tone::secondary);
    text_->setText(qtext(source.text));
    if (toolTip() != qtext(source.tooltip)) setToolTip(qtext(source.tooltip));
}

QString SourceLabel::text() const { return text_->text(); }

MatchHeader::MatchHeader(AppModel& model, const ResolvedFile& file, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("matchHeader"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // The poster has no place here yet: setPoster() inserts it at index 0, to the left of the
    // words.
    top_ = new QHBoxLayout;
    top_->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    // Each on at most two lines, cut with an ellipsis and whole in its tooltip.
    title_ = new ClampedLabel({}, 2, Qt::ElideRight, Tone::text, Theme::font(TextStyle::headline), this);
    title_->setObjectName(QStringLiteral("matchTitle"));
    words->addWidget(title_);
    subtitle_ = new ClampedLabel({}, 2, Qt::ElideRight, Tone::secondary, Theme::font(TextStyle::callout), this);
    subtitle_->setObjectName(QStringLiteral("matchSubtitle"));
    words->addWidget(subtitle_);
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    dot_ = new Dot(this);
    status->addWidget(dot_, 0, Qt::AlignVCenter);
    status_ = new ToneLabel({}, Tone::orange, TextStyle::callout, this);
    status_->setObjectName(QStringLiteral("matchStatus"));
    status_->setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
    // "Will be skipped" beside Change… is wider than the narrowest column: it takes a second line.
    status_->setWordWrap(true);
    status->addWidget(status_, 0, Qt::AlignVCenter);
    cut_ = new Capsule(this);
    cut_->setObjectName(QStringLiteral("matchCut"));
    status->addWidget(cut_, 0, Qt::AlignVCenter);
    // Takes up the spare width, so that dot, status word and capsule stay together at the left.
    status->addStretch(1);
    words->addLayout(status);
    source_ = new SourceLabel(this);
    words->addWidget(source_);
    // The stretch of 1 gives the words the free width; the poster and the Change… button beside
    // them have none.
    top_->addLayout(words, 1);
    change_ = smallButton(QStringLiteral("Change\u2026"), this);
    change_->setObjectName(QStringLiteral("changeMatch"));
    // Reads file_ at the click, not when connected, so the button acts on the file last given to
    // present(), even when the header was made for another.
    connect(change_, &QPushButton::clicked, this, [this] { model_.setMatchPickerURL(file_); });
    top_->addWidget(change_, 0, Qt::AlignTop);
    layout->addLayout(top_);

    confirm_ = smallButton(QStringLiteral("Yes, this is right"), this);
    confirm_->setObjectName(QStringLiteral("confirmMatch"));
    // The button stays until a later present() finds the file settled.
    connect(confirm_, &QPushButton::clicked, this, [this] { model_.confirm(file_); });
    layout->addWidget(confirm_, 0, Qt::AlignLeft);

    // One box around the reason labels, so that they can be hidden together when there are none.
    reasonBox_ = new QWidget(this);
    reasonLines_ = new QVBoxLayout(reasonBox_);
    reasonLines_->setContentsMargins(0, 0, 0, 0);
    reasonLines_->setSpacing(2);
    layout->addWidget(reasonBox_);

    layoutRow_ = new QWidget(this);
    layoutRow_->setObjectName(QStringLiteral("layoutRow"));
    auto* layoutRow = new QHBoxLayout(layoutRow_);
    layoutRow->setContentsMargins(0, 0, 0, 0);
    layoutRow->setSpacing(5);
    layoutSymbol_ = new SymbolView(QStringLiteral("info.circle"), Tone::secondary, 11, layoutRow_);
    layoutRow->addWidget(layoutSymbol_, 0, Qt::AlignVCenter);
    layoutText_ = new ToneLabel({}, Tone::secondary, TextStyle::caption, layoutRow_);
    layoutText_->setObjectName(QStringLiteral("layoutNote"));
    layoutText_->setWordWrap(true);
    layoutRow->addWidget(layoutText_, 1, Qt::AlignVCenter);
    layout->addWidget(layoutRow_);

    // Has to come last: present() uses the widgets made above.
    present(file);
}

// Keeps the thumbnail while the address is the same, so that an ordinary refresh doesn't make it
// again. The first call makes one even for no address, so poster_ is null only before it.
void MatchHeader::setPoster(const std::optional<QString>& url) {
    if (poster_ && poster_->url() == url) return;
    auto* made = new Thumb(url, 54, 81, 6, Placeholders::quaternaryFill(), this);
    made->setObjectName(QStringLiteral("matchPoster"));
    if (poster_) {
        top_->replaceWidget(poster_, made);
        delete poster_;
    } else {
        top_->insertWidget(0, made, 0, Qt::AlignTop);
    }
    poster_ = made;
}

// `shown` is null for an ambiguous or unmatched file. Such a file has no poster address, capsule
// or source row, and the presenter gives other words for its title and subtitle.
void MatchHeader::present(const ResolvedFile& file) {
    // Stored for the buttons, which have no other record of the file on show.
    file_ = file.file.url;
    const Match* shown = Presenter::shownMatch(file);
    const bool settled = Presenter::settled(file, model_.confirmed().contains(FileKey(file.file.url)));

    setPoster(shown ? pictureAddress(shown->posterPath, "w185") : std::nullopt);
    title_->setText(qtext(Presenter::title(file)));
    subtitle_->setText(qtext(Presenter::subtitle(shown, file)));

    // Asked once and passed on, because the status word, the reasons and the sound-layout line all
    // depend on it and have to agree.
    const std::optional<std::string> skipped = model_.skipReason(file.file.url);
    const auto status = Presenter::status(file, settled, skipped);
    good_ = status.good;
    dot_->setGood(status.good);
    InPlace::setText(*status_, qtext(status.word));
    status_->setTone(status.good ? Tone::green : Tone::orange);
    // While the match has no cut the capsule keeps its old text and is only hidden; cut()
    // therefore checks for that before it reads the text.
    const bool hasCut = shown && shown->cut;
    if (hasCut) InPlace::setText(*cut_, qtext(*shown->cut));
    InPlace::setVisible(*cut_, hasCut);
    if (shown) source_->present(*shown);
    InPlace::setVisible(*source_, shown != nullptr);

    InPlace::setVisible(*confirm_, Presenter::offersConfirm(file, settled, model_.detailsUnloaded(file.file.url)));
    auto reasons = Presenter::reasons(file, settled, skipped);
    // Compared with the list on show, so that the labels are rebuilt only when a reason was added,
    // dropped or reworded.
    if (reasons != reasonsShown_) {
        // takeAt() hands over the layout item without deleting it or its label, so both are
        // deleted here. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = reasonLines_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const std::string& reason : reasons) {
            auto* line = new ToneLabel(qtext(reason), Tone::orange, TextStyle::caption, reasonBox_);
            line->setObjectName(QStringLiteral("reason"));
            line->setWordWrap(true);
            reasonLines_->addWidget(line);
        }
        // `reasons` is moved from here, so the code below reads reasonsShown_.
        reasonsShown_ = std::move(reasons);
    }
    InPlace::setVisible(*reasonBox_, !reasonsShown_.empty());

    const auto note = Presenter::layoutLine(file, skipped);
    InPlace::setVisible(*layoutRow_, note.has_value());
    // Leaves the old symbol and text in the hidden row. Steps meant for every file belong above
    // this return.
    if (!note) return;
    layoutSymbol_->setSymbol(qtext(note->symbol), note->symbolTone);
    InPlace::setText(*layoutText_, qtext(note->text));
    layoutText_->setTone(note->textTone);
}

QString MatchHeader::title() const { return title_->text(); }
QString MatchHeader::subtitle() const { return subtitle_->text(); }
QString MatchHeader::status() const { return status_->text(); }
// isHidden() tells whether the row itself was hidden. isVisible() would also be false while a
// parent isn't on screen, and the getter would then be empty for a header without a shown window.
QString MatchHeader::source() const { return source_->isHidden() ? QString() : source_->text(); }
QString MatchHeader::cut() const { return cut_->isHidden() ? QString() : cut_->text(); }

QStringList MatchHeader::reasons() const {
    QStringList lines;
    if (reasonBox_->isHidden()) return lines;
    for (const std::string& reason : reasonsShown_) lines << qtext(reason);
    return lines;
}

}  // namespace corvel
