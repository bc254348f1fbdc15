// What the screen tests share: finding widgets by object name, clicking and typing, letting the
// model's executor and the event loop run until they are idle, rendering to an image, and the
// private session bus the test program runs on.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

namespace corvel {
class ManualExecutor;
}

namespace corvel::test {

// The child named `name` below `root`; a test failure and null when there is none.
template <class T = QWidget>
T* byName(const QObject* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no child named " << name.toStdString();
    return found;
}

void click(QWidget* widget, QPoint at = {});
void type(QWidget* widget, const QString& text);
void press(QWidget* widget, int key);

// Runs the model's calls that are due and the Qt events, until neither has anything left.
void drain(ManualExecutor* executor = nullptr);
// Runs the event loop until `done` holds, at most `timeout` (by default only a bound on a hang);
// answers `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The widget drawn at one device pixel per point, laid out and shown offscreen first.
QImage render(QWidget& widget);

// The session bus of this test program: a dbus-daemon of its own, so that no test reaches the
// desktop's bus. Empty when it could not be started.
const std::string& sessionBusAddress();
void startPrivateBus();
void stopPrivateBus();

}  // namespace corvel::test
