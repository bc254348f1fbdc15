// A two-way hold on one value the model keeps for a screen: the screen reads and writes it through
// the binding, the model stores it. Main thread only, like the model behind it. Copies share the
// same value.
#pragma once

#include <functional>
#include <utility>

namespace corvel {

template <class Value>
class Binding {
public:
    using Getter = std::function<Value()>;
    using Setter = std::function<void(Value)>;

    Binding(Getter get, Setter set) : get_(std::move(get)), set_(std::move(set)) {}

    Value get() const { return get_(); }
    void set(Value value) const { set_(std::move(value)); }

private:
    Getter get_;
    Setter set_;
};

}  // namespace corvel
