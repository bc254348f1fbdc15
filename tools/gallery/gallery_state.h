// The states the gallery can draw. A state builds its widget from fakes (pictures, desktop,
// alerts, and the model where it needs one); each file of states registers its own.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/kit/alerts.h"
#include "screens/kit/desktop.h"
#include "screens/kit/image_loader.h"

namespace corvel::gallery {

// What a state may use; it lives as long as the widgets built from it.
struct Fakes {
    FakeImageLoader images;
    FakeDesktop desktop;
    FakeAlerts alerts;
};

struct State {
    std::string name;
    std::string description;
    QSize size;  // of the window; empty for the widget's own size hint
    std::function<std::unique_ptr<QWidget>(Fakes& fakes)> build;
};

std::vector<State>& states();

// A made-up picture: a gradient and a number, as a catalogue would send it.
QImage madePicture(int number, QSize size);

struct Registration {
    explicit Registration(State state) { states().push_back(std::move(state)); }
};

}  // namespace corvel::gallery
