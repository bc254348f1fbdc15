#include "screens/main/row_list.h"

#include <QListView>
#include <QScrollBar>

namespace corvel {

void setUpDrawnRowList(QListView& list) {
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.verticalScrollBar()->setSingleStep(20);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setFrameShape(QFrame::NoFrame);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
}

}  // namespace corvel
