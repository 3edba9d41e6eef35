#include "desktop/main/FileListView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tn::desktop {

FileListView::FileListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // rows are never measured one by one: long lists stay quick
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSortingEnabled(false); // header clicks go to the window, which keeps the sort state
    setTextElideMode(Qt::ElideRight);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
}

void FileListView::startDrag(Qt::DropActions supportedActions) {
    dragFromList_ = true;
    Q_EMIT dragStarted();
    QTreeView::startDrag(supportedActions);
    dragFromList_ = false;
    Q_EMIT dragEnded();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        Q_EMIT playRequested();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FileListView::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat())
        Q_EMIT keyReleased(event->key());
    QTreeView::keyReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        Q_EMIT playRequested();
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton)
        Q_EMIT rightClicked(viewport()->mapToGlobal(event->position().toPoint()));
}

// The popup opens when the right button is let go (rightClicked); the window's own menu never shows here.
void FileListView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

} // namespace tn::desktop
