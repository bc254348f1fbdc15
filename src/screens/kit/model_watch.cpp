/*
 * Joins change notifications into single refreshes through two shared flags, one for a queued
 * refresh and one for whether the watch still follows. Queued calls hold the flags themselves, not
 * just the watch, so they can tell that it is gone or stopped.
 */
#include "screens/kit/model_watch.h"

#include <QMetaObject>

#include "screens/kit/screen_settings.h"

namespace corvel {

ModelWatch::ModelWatch(QObject* owner, std::function<void()> refresh) : owner_(owner), refresh_(std::move(refresh)) {}

void ModelWatch::watchSettings(std::vector<std::string> keys) {
    QObject::connect(&ScreenSettings::instance(), &ScreenSettings::changed, owner_,
                     [this, keys = std::move(keys), alive = std::weak_ptr<bool>(alive_)](const QString& key) {
                         // The connection lasts as long as the owner and stop() does not cut it,
                         // so this check keeps a stopped or destroyed watch from being used.
                         if (alive.expired() || !*alive.lock()) return;
                         if (std::find(keys.begin(), keys.end(), key.toStdString()) != keys.end()) schedule();
                     });
}

void ModelWatch::schedule() {
    if (*scheduled_ || !*alive_ || !owner_) return;
    *scheduled_ = true;
    QMetaObject::invokeMethod(
        owner_,
        [this, scheduled = scheduled_, alive = std::weak_ptr<bool>(alive_)] {
            *scheduled = false;
            // The flag is already cleared here, so a change made during refresh_() queues another
            // refresh.
            auto live = alive.lock();
            if (live && *live) refresh_();
        },
        Qt::QueuedConnection);
}

void ModelWatch::stop() {
    *alive_ = false;
    subscriptions_.clear();
}

namespace InPlace {

bool setText(QLabel& label, const QString& text) {
    if (label.text() == text) return false;
    label.setText(text);
    return true;
}

bool setText(QLineEdit& editor, const QString& text) {
    if (editor.hasFocus() || editor.text() == text) return false;
    editor.setText(text);
    return true;
}

bool setVisible(QWidget& widget, bool visible) {
    // isHidden() tells the widget's own state; isVisible() would also be false under a hidden
    // parent.
    if (widget.isHidden() != visible) return false;
    widget.setVisible(visible);
    return true;
}

bool setEnabled(QWidget& widget, bool enabled) {
    if (widget.isEnabled() == enabled) return false;
    widget.setEnabled(enabled);
    return true;
}

}  // namespace InPlace
}  // namespace corvel
