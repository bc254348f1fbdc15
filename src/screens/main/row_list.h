#pragma once

class QListView;

namespace corvel {

// A list whose rows are drawn by a delegate: scrolled by pixels in steps of 20, no frame, no
// horizontal bar, no editing, and a context menu of its own.
void setUpDrawnRowList(QListView& list);

}  // namespace corvel
