/*
 * A tree view set up as a flat, read-only list that can only be dragged from; it reports Enter,
 * double-clicks, right-clicks and drags to its owner as signals instead of acting on them.
 * SetListLogo paints an optional picture in the viewport's bottom-right corner through an event
 * filter. There is one filter per viewport, found again by its object name.
 */
#include "desktop/main/FileListView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tn::desktop {

namespace {

// Paints the picture on the view's viewport before the view paints its rows over it.
class ListLogo : public QObject {
public:
    ListLogo(QWidget* viewport, const QPixmap& logo) : QObject(viewport), logo_(logo) {
        setObjectName(QStringLiteral("listLogo"));
        viewport->installEventFilter(this);
        viewport->update();
    }
    void setLogo(const QPixmap& logo) {
        logo_ = logo;
        // The parent is always the viewport given to the constructor, so the cast holds.
        static_cast<QWidget*>(parent())->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent() && !logo_.isNull()) {
            auto* viewport = static_cast<QWidget*>(watched);
            QPainter p(viewport);
            const QSize size = logo_.deviceIndependentSize().toSize();
            // The picture sits 8 pixels in from the bottom-right corner, placed by its
            // device-independent size so that high-DPI pixmaps land correctly.
            p.drawPixmap(viewport->width() - size.width() - 8, viewport->height() - size.height() - 8, logo_);
        }
        // Returning false lets the viewport's own paint run afterwards, drawing the rows over the
        // picture.
        return false;
    }

private:
    QPixmap logo_;
};

} // namespace

void SetListLogo(QAbstractItemView* view, const QPixmap& logo) {
    if (!view)
        return;
    QWidget* viewport = view->viewport();
    // With no filter present and a null logo, nothing is created; an existing filter given a null
    // logo simply stops painting.
    auto* present = dynamic_cast<ListLogo*>(
        viewport->findChild<QObject*>(QStringLiteral("listLogo"), Qt::FindDirectChildrenOnly));
    if (present)
        present->setLogo(logo);
    else if (!logo.isNull())
        new ListLogo(viewport, logo);
}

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
    // The base startDrag runs the drag to its end before returning, so the flag is set only for
    // the drag's duration.
    dragFromList_ = true;
    Q_EMIT dragStarted();
    QTreeView::startDrag(supportedActions);
    dragFromList_ = false;
    Q_EMIT dragEnded();
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    // Only a bare Enter or Return asks for playback; with any modifier the key goes to the base
    // view.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        Q_EMIT playRequested();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FileListView::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeats are filtered out, so one press gives one keyReleased.
    if (!event->isAutoRepeat())
        Q_EMIT keyReleased(event->key());
    QTreeView::keyReleaseEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class runs first so the selection is updated before playback is asked for, and only
    // a double-click over a row counts.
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
