#pragma once
// The file list's view: a report of the list model's rows with several rows selectable, headers that sort
// when clicked, a drag of the selected rows out of it, and the user's keys and clicks handed on as signals.
#include <QTreeView>

namespace tn::desktop {

class FileListView : public QTreeView {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);
    // True from the start of a drag out of the list until it ends.
    bool dragFromList() const { return dragFromList_; }

Q_SIGNALS:
    // A double-click on a row, or Enter.
    void playRequested();
    // A key let go (Qt key code).
    void keyReleased(int key);
    // The right button let go over the list, at this global position.
    void rightClicked(const QPoint& globalPos);
    void dragStarted();
    void dragEnded();

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool dragFromList_ = false;
};

// Shows `logo` as the background picture of a list view, in the lower right corner of its visible area;
// a null pixmap takes the picture away.
void SetListLogo(QAbstractItemView* view, const QPixmap& logo);

} // namespace tn::desktop
