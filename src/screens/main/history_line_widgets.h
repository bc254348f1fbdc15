// The widgets that History list lines hold: an open row's details and the last line's button.
#pragma once

#include <QWidget>
#include <functional>

#include "screens/main/history_rows.h"

namespace corvel::HistoryLineWidgets {

// The row's labelled details and, for a failed row, Retry and Show in Files.
QWidget* details(const HistoryRow& row, std::function<void()> tryAgain, std::function<void()> reveal);

// "Clear History…", centred.
QWidget* clearLine(std::function<void()> clearHistory);

}  // namespace corvel::HistoryLineWidgets
