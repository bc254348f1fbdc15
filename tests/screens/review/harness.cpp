/*
 * Drives widgets through QTest's mouse and key events, runs the event loop until work settles or a
 * condition holds, and draws widgets into images. It also runs a dbus-daemon as a child process
 * and publishes its address in the environment and through sessionBusAddress(). startPrivateBus()
 * has to come before the code that connects to the session bus, and stopPrivateBus() ends and
 * reaps the child.
 */
#include "screens/review/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTest>
#include <cstdlib>

#include "app/manual_executor.h"
#include "support/test_support.h"

namespace corvel::test {

// A null point means the centre, and QPoint(0, 0) is null, so the top left corner can't be clicked
// this way. A null widget fails the test but returns only from this helper.
void click(QWidget* widget, QPoint at) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

void type(QWidget* widget, const QString& text) {
    ASSERT_NE(widget, nullptr);
    QTest::keyClicks(widget, text);
}

void press(QWidget* widget, int key) {
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, static_cast<Qt::Key>(key));
}

void drain(ManualExecutor* executor) {
    // Qt cannot say whether events are waiting, so the loop ends after a few rounds in which the
    // executor had nothing to run.
    int quiet = 0;
    // A round in which the executor ran something resets the count; without an executor there are
    // exactly three rounds. The limit of 1000 ends a chain of calls that keep queuing new ones.
    for (int round = 0; round < 1000 && quiet < 3; ++round) {
        const size_t ran = executor ? executor->drain() : 0;
        QCoreApplication::sendPostedEvents();
        // processEvents() alone can leave deleteLater() objects alive, so their deletion is sent
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        quiet = ran == 0 ? quiet + 1 : 0;
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds succeeds even with a zero
    // timeout.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

QImage render(QWidget& widget) {
    widget.ensurePolished();
    if (widget.layout()) widget.layout()->activate();
    if (!widget.isVisible() && !widget.parentWidget()) {
        // Showing a top-level widget gives it its real layout, and this attribute keeps it off the
        // screen.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    QCoreApplication::processEvents();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so areas the widget leaves unpainted would otherwise hold
    // noise.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

namespace {

pid_t busPid = 0;
std::string busAddress;

}  // namespace

const std::string& sessionBusAddress() { return busAddress; }

namespace {

// The standard session configuration, less its service folders: a bus that starts none of the
// machine's services (a Secret Service, portals, the accessibility bus) whatever is installed.
std::string busConfiguration() {
    const std::filesystem::path file = testRoot() / "session-bus.conf";
    writeFile(file,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:tmpdir=/tmp</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n");
    return "--config-file=" + file.string();
}

}  // namespace

void startPrivateBus() {
    const std::string configuration = busConfiguration();
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the daemon.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        // Has the kernel kill the daemon if the test program dies without reaching
        // stopPrivateBus().
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(pipeFds[1], 3);
        // It complains that it may not raise its file limit; that is of no matter here.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 2);
        // With --nofork the daemon keeps the forked process's id, which kill and waitpid rely on
        // later.
        execlp("dbus-daemon", "dbus-daemon", configuration.c_str(), "--nofork", "--nopidfile", "--print-address=3",
               static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    // With this end left open, the read below would never see the end of the pipe if the child
    // died.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return;
    }
    std::string address;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(pipeFds[0]);
    // No address means the daemon didn't start; the child is reaped and the bus address stays
    // empty.
    if (address.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    busPid = pid;
    busAddress = address;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void stopPrivateBus() {
    if (busPid <= 0) return;
    kill(busPid, SIGTERM);
    waitpid(busPid, nullptr, 0);
    // Makes a second call return at once instead of signalling an id that may have been reused.
    busPid = 0;
}

}  // namespace corvel::test
