// Change notifications of the model's objects: an observer learns which field changed, once per
// change. Fields are named by an enumeration of the owning class. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvel {

// Ends an observation when it is destroyed (or reset); outliving the observed object is harmless.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto end = std::exchange(end_, {})) end();
    }

private:
    std::function<void()> end_;
};

template <class Field>
class Observable {
public:
    using Observer = std::function<void(Field)>;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    [[nodiscard]] Subscription observe(Observer observer) {
        auto slot = std::make_shared<Slot>(Slot{std::move(observer)});
        slots_->push_back(slot);
        return Subscription([list = std::weak_ptr<Slots>(slots_), slot] {
            slot->active = false;
            if (auto listed = list.lock()) std::erase(*listed, slot);
        });
    }

protected:
    ~Observable() = default;

    void notify(Field field) const {
        // A copy, so that observers may start or end observations while being told.
        const Slots current = *slots_;
        for (const auto& slot : current)
            if (slot->active) slot->observer(field);
    }

    // Stores `value` and notifies, unless the field already holds an equal value.
    template <class T, class U>
    bool set(T& member, U&& value, Field field) {
        if (member == value) return false;
        member = std::forward<U>(value);
        notify(field);
        return true;
    }

private:
    struct Slot {
        Observer observer;
        bool active = true;
    };
    using Slots = std::vector<std::shared_ptr<Slot>>;
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

}  // namespace corvel
