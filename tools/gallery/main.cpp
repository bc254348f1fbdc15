// corvel-gallery --out DIR [--look light|dark|both] STATE…   pictures of states, "DIR/STATE-LOOK.png"
// corvel-gallery --show STATE [--look light|dark]          a state in a real window
// corvel-gallery --grab-screen FILE                        the screen of $DISPLAY as a PNG
// corvel-gallery --list                                    the states
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "gallery_state.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"

namespace {

using corvel::Look;
namespace gallery = corvel::gallery;

// Reads the command line, sets up an environment of its own, and then lists states, grabs the
// screen, shows one state in a window or writes pictures of several. States are looked up by exact
// name, and findState answers null for an unknown one. Both drawing modes go through build(),
// which makes the fakes the shared services before the state creates its widget, so the fakes must
// outlive that widget. The exit code is 2 for wrong usage or an unknown state to show, and 1 when
// a folder, grab or picture fails.
const gallery::State* findState(const std::string& name) {
    for (const auto& state : gallery::states())
        if (state.name == name) return &state;
    return nullptr;
}

int usage() {
    std::cerr << "usage: corvel-gallery --out DIR [--look light|dark|both] STATE...\n"
                 "       corvel-gallery --show STATE [--look light|dark]\n"
                 "       corvel-gallery --grab-screen FILE\n"
                 "       corvel-gallery --list\n";
    return 2;
}

// The shared services are set before state.build, since views may use them while being made, and a
// state may replace one of them, as "main-clear-alert" does with the alerts.
std::unique_ptr<QWidget> build(const gallery::State& state, gallery::Fakes& fakes) {
    corvel::ImageLoader::setShared(&fakes.images);
    corvel::Desktop::setShared(&fakes.desktop);
    corvel::Alerts::setShared(&fakes.alerts);
    auto widget = state.build(fakes);
    widget->setWindowTitle(QString::fromStdString("Corvel gallery: " + state.name));
    widget->setWindowIcon(corvel::Symbols::appIcon());
    // A size with no width or height counts as empty; the widget's own hint is used then, and it
    // is known only after the build.
    widget->resize(state.size.isEmpty() ? widget->sizeHint() : state.size);
    return widget;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, target, lookName = "both";
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            // Moving the loop's own index on keeps the value from being read again as an argument
            // of its own.
            return std::string(argv[++i]);
        };
        if (arg == "--out" || arg == "--show" || arg == "--grab-screen") {
            const auto value = next();
            // A mode that follows another is refused, so "--out a --show b" prints the usage.
            if (!value || !mode.empty()) return usage();
            mode = arg;
            target = *value;
        } else if (arg == "--look") {
            const auto value = next();
            if (!value || (*value != "light" && *value != "dark" && *value != "both")) return usage();
            lookName = *value;
        } else if (arg == "--list") {
            mode = arg;
        } else if (arg.rfind("--", 0) == 0) {
            // A search from position 0 backwards can match at the start only, so this catches
            // unknown options. Other words are taken as state names and checked when they are
            // drawn.
            return usage();
        } else {
            names.push_back(arg);
        }
    }
    if (mode.empty()) return usage();
    // States store settings and make History files: they go to a folder of this run, never to the
    // user's own.
    QTemporaryDir home;
    // The folder is declared before the application object, so it is removed after that object is
    // gone.
    if (!home.isValid()) {
        std::cerr << "corvel-gallery: cannot make a temporary folder\n";
        return 1;
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(name, QDir(home.path()).filePath(QString::fromLatin1(name)).toLocal8Bit().constData(), 1);
    // Without this a key in the caller's environment would change "inspector-no-key".
    unsetenv("CORVEL_TMDB_TOKEN");
    // Pictures of states are drawn offscreen unless the caller chose a platform.
    if (mode == "--out" && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Qt chooses its platform here, so the environment has to be complete by now.
    QApplication app(argc, argv);
    if (mode == "--list") {
        for (const auto& state : gallery::states()) std::cout << state.name << "\t" << state.description << "\n";
        return 0;
    }
    if (mode == "--grab-screen") {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->grabWindow(0).save(QString::fromStdString(target), "PNG")) {
            std::cerr << "corvel-gallery: cannot grab the screen into " << target << "\n";
            return 1;
        }
        return 0;
    }

    corvel::Theme::install(app);
    std::vector<Look> looks;
    // "both" passes the two tests and gives light, then dark; "dark" fails the first and gives one
    // look.
    if (lookName != "dark") looks.push_back(Look::light);
    if (lookName != "light") looks.push_back(Look::dark);

    if (mode == "--show") {
        const gallery::State* state = findState(target);
        if (!state) {
            std::cerr << "corvel-gallery: no state named " << target << "\n";
            return 2;
        }
        // A window has one look, so the default "both" means light here.
        corvel::Theme::applyLook(lookName == "dark" ? Look::dark : Look::light);
        gallery::Fakes fakes;
        auto widget = build(*state, fakes);
        widget->show();
        return QApplication::exec();
    }

    // --out: the same pixels on every run.
    corvel::Theme::setAnimations(false);
    if (names.empty()) return usage();
    const QString dir = QString::fromStdString(target);
    if (!QDir().mkpath(dir)) {
        std::cerr << "corvel-gallery: cannot make " << target << "\n";
        return 1;
    }
    int failures = 0;
    for (const auto& name : names) {
        const gallery::State* state = findState(name);
        if (!state) {
            std::cerr << "corvel-gallery: no state named " << name << "\n";
            // An unknown name is counted and skipped: the remaining states are still drawn, and
            // the exit code becomes 1.
            ++failures;
            continue;
        }
        for (Look look : looks) {
            corvel::Theme::applyLook(look);
            // New fakes for each look, declared before the widget so that they are destroyed after
            // it.
            gallery::Fakes fakes;
            auto widget = build(*state, fakes);
            // Must be set before show(): the widget then gets its show event and layout, on which
            // the picker states depend, without a window appearing.
            widget->setAttribute(Qt::WA_DontShowOnScreen);
            widget->show();
            // Answers posted while the state was built change texts, and those relayout in turn.
            for (int round = 0; round < 3; ++round) QApplication::processEvents();
            const QString file = QStringLiteral("%1/%2-%3.png")
                                     .arg(dir, QString::fromStdString(name),
                                          look == Look::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            if (!widget->grab().save(file, "PNG")) {
                std::cerr << "corvel-gallery: cannot write " << file.toStdString() << "\n";
                ++failures;
                continue;
            }
            std::cout << file.toStdString() << "\n";
            widget.reset();
        }
    }
    // The last fakes died with the loop body, so the shared pointers must not keep their
    // addresses.
    corvel::ImageLoader::setShared(nullptr);
    corvel::Desktop::setShared(nullptr);
    corvel::Alerts::setShared(nullptr);
    return failures == 0 ? 0 : 1;
}
