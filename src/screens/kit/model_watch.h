// How a view follows the model: it names the fields it reads, and any number of their change
// notifications in one turn of the event loop lead to one refresh() in the next. Helpers for
// refreshing in place keep what the user is doing: a text is set only when it differs, an editor
// that has the keyboard focus is never overwritten, and rows are kept by a stable key.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/observable.h"

namespace corvel {

class ModelWatch {
public:
    // `owner` is the view; the refresh never runs once it is gone.
    ModelWatch(QObject* owner, std::function<void()> refresh);
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    template <class Field>
    void watch(Observable<Field>& object, std::initializer_list<Field> fields) {
        std::vector<Field> named(fields);
        subscriptions_.push_back(object.observe([this, named](Field field) {
            if (std::find(named.begin(), named.end(), field) != named.end()) schedule();
        }));
    }
    // Every field of the object.
    template <class Field>
    void watchAll(Observable<Field>& object) {
        subscriptions_.push_back(object.observe([this](Field) { schedule(); }));
    }
    // Settings the view reads, by key; changes come through ScreenSettings.
    void watchSettings(std::vector<std::string> keys);

    // One refresh in the next turn of the event loop, however often this is called before it.
    void schedule();
    bool isScheduled() const { return *scheduled_; }
    // Stops following: no further refresh, not even one already scheduled.
    void stop();

private:
    QPointer<QObject> owner_;
    std::function<void()> refresh_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> scheduled_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace InPlace {

// Each answers whether it changed anything.
bool setText(QLabel& label, const QString& text);
// Leaves an editor alone while it has the keyboard focus: the user is typing in it.
bool setText(QLineEdit& editor, const QString& text);
bool setVisible(QWidget& widget, bool visible);
bool setEnabled(QWidget& widget, bool enabled);

}  // namespace InPlace

// The rows of a list view kept by a stable key (item id, track id, choice id): a refresh updates
// the rows whose key is still there, makes rows for new keys, drops rows whose key is gone and
// puts them in the given order. A row is a widget in `layout`, from index `first` on.
template <class Key, class Row>
class KeyedRows {
public:
    using Make = std::function<Row*(const Key&)>;
    using Update = std::function<void(Row&, const Key&)>;

    KeyedRows(QBoxLayout& layout, int first, Make make, Update update)
        : layout_(layout), first_(first), make_(std::move(make)), update_(std::move(update)) {}

    void sync(const std::vector<Key>& keys) {
        std::map<Key, QPointer<Row>> kept;
        for (const Key& key : keys) {
            auto found = rows_.find(key);
            Row* row = found != rows_.end() ? found->second.data() : nullptr;
            if (!row) row = make_(key);
            update_(*row, key);
            kept[key] = row;
        }
        for (auto& [key, row] : rows_)
            if (row && !kept.count(key)) {
                layout_.removeWidget(row);
                row->deleteLater();
            }
        int index = first_;
        for (const Key& key : keys) {
            Row* row = kept[key];
            if (layout_.indexOf(row) != index) {
                layout_.removeWidget(row);
                layout_.insertWidget(index, row);
            }
            ++index;
        }
        rows_ = std::move(kept);
    }

    Row* row(const Key& key) const {
        auto found = rows_.find(key);
        return found == rows_.end() ? nullptr : found->second.data();
    }
    size_t size() const { return rows_.size(); }

private:
    QBoxLayout& layout_;
    int first_;
    Make make_;
    Update update_;
    std::map<Key, QPointer<Row>> rows_;
};

}  // namespace corvel
