/*
 * Builds two views for a page without content: a row with a turning spinner beside a label, and a
 * centred column of symbol, title and description. The spinner owns a timer that runs between show
 * and hide; a tick moves step_ and asks for a repaint, and painting derives the spokes from step_.
 * The column keeps no pointers to its labels: the constructor gives them object names, and
 * setTexts finds them by those names.
 */
#include "screens/kit/page_states.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"

namespace corvel {

class LoadingRow::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 8;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override {
        // The animation setting is asked for when the widget is shown. With animations off the
        // timer is not started, and the spokes stay as the present step_ draws them.
        if (Theme::animations()) timer_.start();
    }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        QColor colour = Theme::color(Tone::text, *this);
        for (int i = 0; i < 8; ++i) {
            // The spoke at `step_` is darkest; the others fade behind it.
            const int age = (step_ - i + 8) % 8;
            // Ages run from 0 to 7, so the opacity goes from 0.85 down to 0.22. With step_ 2,
            // spoke 2 has age 0, spoke 1 has age 1, and spoke 3 has age (2 - 3 + 8) % 8 = 7, the
            // faintest.
            colour.setAlphaF(static_cast<float>(0.85 - age * 0.09));
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            painter.rotate(45);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

LoadingRow::LoadingRow(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* spinner = new Spinner(this);
    spinner->setObjectName(QStringLiteral("spinner"));
    layout->addWidget(spinner);
    label_ = new ToneLabel(text, Tone::secondary, TextStyle::body, this);
    label_->setObjectName(QStringLiteral("loadingText"));
    layout->addWidget(label_);
    layout->addStretch(1);
}

void LoadingRow::setText(const QString& text) { label_->setText(text); }

QLabel* LoadingRow::label() const { return label_; }

Placard::Placard(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* mark = new SymbolView(symbol, Tone::secondary, 44, this);
    mark->setObjectName(QStringLiteral("placardSymbol"));
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("placardTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* text = new ToneLabel(QString(), Tone::secondary, TextStyle::body, this);
    text->setObjectName(QStringLiteral("placardDescription"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
    // This comes last because setTexts looks up the two labels made above.
    setTexts(title, description);
}

void Placard::setTexts(const QString& title, const QString& description) {
    auto* heading = findChild<QLabel*>(QStringLiteral("placardTitle"));
    auto* text = findChild<QLabel*>(QStringLiteral("placardDescription"));
    heading->setText(title);
    text->setText(description);
    // A hidden widget takes no room in the layout, so an empty description leaves no gap under the
    // title.
    text->setVisible(!description.isEmpty());
}

}  // namespace corvel
