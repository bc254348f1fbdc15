// A chevron that shows or hides content below a title (ChevronDisclosure). It reads no model;
// sizes are in points.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;
class QVariantAnimation;

namespace corvel {

// A title row with a chevron that opens content below it, indented 14. The whole row takes
// clicks. It starts closed; the content is made when it first opens.
class ChevronDisclosure : public QWidget {
    Q_OBJECT
public:
    using Content = std::function<QWidget*()>;

    ChevronDisclosure(QString title, Content content, QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    QWidget* content() const { return content_; }
    QAbstractButton* titleButton() const;
    // The chevron's turn in degrees: 0 closed, 90 open (in between while it turns).
    qreal chevronAngle() const { return angle_; }

private:
    void toggle();

    class TitleButton;
    Content makeContent_;
    bool open_ = false;
    qreal angle_ = 0;
    TitleButton* button_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
    QVariantAnimation* turn_;
};

}  // namespace corvel
