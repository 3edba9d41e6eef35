/*
 * Connects the main window to the list actions. An adapter exposes the window's file list, tree
 * and commands through the ListHost interface, and it reads live window state on every call
 * instead of keeping copies of rows or selection. A small object parented to the window owns that
 * adapter and the ListActions built on it, so both are destroyed with the window.
 * AttachListActions creates them and routes the window's context-menu, entry and tree-built
 * signals to the actions. It also hooks the tree popup's Send To entry and installs a converter
 * callback that builds a fresh dialog on each call.
 */
#include "desktop/listactions/MainListActions.h"

#include "desktop/convert/FrmConvert.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/LibraryTree.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "medialib/root/NFMediaLibrary.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeWidget>

namespace tn::desktop {

namespace {

class MainListHost : public ListHost {
public:
    explicit MainListHost(mainForm& form) : form_(form) {}

    // Builds one entry per model row, in row order and all unselected, then marks the window's
    // selected rows. Selected indices outside the model are skipped, so a stale selection cannot
    // index past the list. Without a model the result is empty.
    QList<ListItemRef> items() const override {
        QList<ListItemRef> out;
        const FileListModel* model = form_.fileListModel();
        if (!model)
            return out;
        const QList<int> selected = form_.selectedRows();
        const int n = model->rowCount();
        out.reserve(n);
        for (int r = 0; r < n; ++r)
            out.append({model->id(r), model->path(r), false});
        for (int r : selected)
            if (r >= 0 && r < n)
                out[r].selected = true;
        return out;
    }
    int currentRow() const override { return form_.currentListRow(); }
    int listKind() const override { return form_.listKind(); }
    qint64 listVFolderID() const override { return form_.listVFolderID(); }
    QString selectedNodeKey() const override { return mainForm::nodeKey(form_.tv1()->currentItem()); }
    void refill(int kind) override {
        ListQuery q;
        // Asks the window to rerun its previous query, passed as the "$LastQuery$" text, under the
        // given kind instead of building a new query.
        q.sql = QStringLiteral("$LastQuery$");
        q.kind = ListKind(kind);
        form_.FillFileList(q);
    }
    void rebuildTree(int section, const QString& nodeKey) override {
        // An empty key, or a key that is neither an artist nor an album key, becomes an empty
        // path.
        form_.BuildLibraryTree(section, keyPath(nodeKey));
    }
    void showNode(const QString& nodeKey) override {
        const QString path = keyPath(nodeKey);
        // Only the part after the last backslash is looked up. If no node has that key, the tree
        // and the list stay as they are.
        QTreeWidgetItem* node = form_.nodeByKey(path.mid(path.lastIndexOf(u'\\') + 1));
        if (!node)
            return;
        form_.tv1()->setCurrentItem(node);
        // Setting the current item alone is not relied on; the node-click handler also runs, as it
        // would for a user's click.
        form_.tv1_NodeClick(node);
    }
    void selectOnly(int row) override {
        FileListView* view = form_.llist();
        const QModelIndex index = view->model()->index(row, 0);
        if (!index.isValid())
            return;
        // ClearAndSelect with Rows leaves that whole row as the only selection and makes it
        // current. An out-of-range row yields an invalid index and returns before the selection is
        // touched.
        view->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void playCurrent() override { form_.llist_DblClick(); }
    void convertSelected() override { form_.mConvert_Click(); }
    QWidget* owner() const override { return &form_; }
    medialib::NFMediaLibrary* library() const override { return form_.MediaLib(); }
    const lang::clsMUI* mui() const override { return form_.MUI(); }

private:
    // "_art" + artist or "_alb" + artist + NUL + album as the tree's key path; an empty name is the
    // placeholder node's.
    QString keyPath(const QString& key) const {
        // For example, "_alb" + X + NUL + Y gives "_lib\" + ArtistKey(X) + "\" + AlbumKey(X, Y).
        // "_art" + X stops after the artist part.
        const QString kind = key.left(4);
        if (kind != u"_art" && kind != u"_alb")
            return {};
        QString artist, album;
        SplitAlbumKey(key, &artist, &album);
        const auto named = [this](const QString& s) {
            // A name that TrimTag leaves blank is replaced by the window's unknown text, so keys
            // with an empty artist or album resolve to the placeholder node.
            return TrimTag(s).isEmpty() ? form_.treeTexts().unknown : TrimTag(s);
        };
        QString path = QStringLiteral("_lib\\") + ArtistKey(named(artist));
        if (kind == u"_alb")
            path += u'\\' + AlbumKey(named(artist), named(album));
        return path;
    }

    // This is a reference, so the host must not outlive the window; Attached takes the window as
    // its QObject parent for that reason.
    mainForm& form_;
};

// The host and the actions, together a child of the window.
class Attached : public QObject {
public:
    // host is declared before actions, so it is constructed first and can be handed to
    // ListActions. The window is both the QObject parent and the actions' owner widget.
    Attached(mainForm& form, const std::function<void(ListPrompts&)>& adjust)
        : QObject(&form), host(form), actions(host, appSettings(), prompts(host, adjust), &form,
                                               form.selectedItemsMenu()) {}
    // Starts from the program's own dialogs and lets the caller replace some of them. An empty
    // adjust leaves the defaults unchanged.
    static ListPrompts prompts(const ListHost& host, const std::function<void(ListPrompts&)>& adjust) {
        ListPrompts p = DefaultListPrompts(host);
        if (adjust)
            adjust(p);
        return p;
    }
    MainListHost host;
    ListActions actions;
};

} // namespace

// The window owns the result through the QObject parent, so the returned pointer stays valid until
// the window is destroyed.
ListActions* AttachListActions(mainForm& form, const std::function<void(ListPrompts&)>& adjust) {
    auto* attached = new Attached(form, adjust);
    ListActions* actions = &attached->actions;
    // The actions object is the connection context, so every lambda below is disconnected once the
    // actions are destroyed.
    QObject::connect(&form, &mainForm::listContextMenuRequested, actions,
                     [actions](const QPoint& at) { actions->popupAt(at); });
    QObject::connect(&form, &mainForm::listActionRequested, actions, [actions](int index) {
        actions->mLPop_Click(index);
    });
    // The virtual-folder entries of the popup are rebuilt after each tree build.
    QObject::connect(&form, &mainForm::treeBuilt, actions, [actions] { actions->BuildVirtualFolderMenu(); });
    // The tree popup's Send To Folder/Disk: the window selects every listed file first, then they go.
    if (QAction* sendTo = form.menuEntry(QStringLiteral("popAction(6)")))
        QObject::connect(sendTo, &QAction::triggered, actions, [&form, actions] {
            QTreeWidgetItem* node = form.tv1()->currentItem();
            // Nothing is sent when no node is current or the list is empty. Otherwise the node's
            // trimmed caption names the subfolder.
            if (node && form.fileListModel() && form.fileListModel()->rowCount() > 0)
                actions->SendToFolder(node->text(0).trimmed());
        });
    // Send to, New Format: the converter, made anew for each use.
    form.setConverter([&form](QWidget* owner, const QStringList& files) {
        // A new dialog is created on the stack for each call, so no state carries over between
        // conversions. The returned flag tells the caller whether the library changed.
        frmConvert converter(form.MediaLib(), appSettings(), form.MUI(), owner);
        for (const QString& f : files)
            converter.AddFile(f);
        converter.exec();
        return converter.LibraryChanged;
    });
    return actions;
}

} // namespace tn::desktop
