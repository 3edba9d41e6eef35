// The main window's library tree: builds, selection, node clicks, renames, the popup and drops.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/filters/FilterForm.h"
#include "desktop/libdialogs/TagEdits.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/WindowServices.h"
#include "medialib/metaedit/MetaEdit.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/CdWatcher.h"
#include "utility/controls/WindowText.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

namespace tn::desktop {

namespace {
// kSectionOrder gives the order in which the sections are built, so the library is added first
// when the tree is rebuilt from empty. kSectionKey is indexed by section number. Its entry 0 is
// never read by the build loop, which visits only these five sections.
const int kSectionOrder[] = {TS_LIBRARY, TS_FILTERS, TS_RATINGS, TS_VFOLDERS, TS_CDS};
const char* kSectionKey[] = {"", "_lib", "_fil", "_rat", "_mfr", "_cdl"};
} // namespace

// A null item gives an empty key.
QString mainForm::nodeKey(const QTreeWidgetItem* item) {
    return item ? item->data(0, kKeyRole).toString() : QString();
}

// Lookups fold the key with the same KeyFold used when nodes are stored, so any spelling that
// folds alike finds the node. A missing key gives null.
QTreeWidgetItem* mainForm::nodeByKey(const QString& key) const { return nodes_.value(KeyFold(key)); }

// Collects the keys from the top node down to the item and joins them with backslashes, as in
// "_lib\artistkey\albumkey". selectAfterBuild splits paths on the same separator.
QString mainForm::keyPathOf(const QTreeWidgetItem* item) const {
    QStringList keys;
    for (; item; item = item->parent())
        keys.prepend(nodeKey(item));
    return keys.join(u'\\');
}

// The result is empty when no watcher exists, before start-up step 7 or after Shutdown.
QStringList mainForm::cdNames() const {
    QStringList names;
    if (cdSniff_)
        for (int i = 0, n = cdSniff_->AudioCdCount(); i < n; ++i)
            names.append(cdSniff_->AudioCdName(i));
    return names;
}

// Artist, album, CD list and virtual folder nodes get the open or closed folder icon. The virtual
// folder's icon is then replaced by the myf pair. Nodes of other kinds keep their icon.
void mainForm::setSelectedImage(QTreeWidgetItem* item, bool expanded) {
    const QString kind = KeyKind(nodeKey(item));
    if (kind == u"_art" || kind == u"_alb" || kind == u"_mvf" || kind == u"_cdl")
        item->setIcon(0, icon(expanded ? QStringLiteral("f_open") : QStringLiteral("f_close")));
    else if (kind == u"_mfr")
        item->setIcon(0, icon(expanded ? QStringLiteral("myf_open") : QStringLiteral("myf_close")));
    if (kind == u"_mvf")
        item->setIcon(0, icon(expanded ? QStringLiteral("myf_open") : QStringLiteral("myf_close")));
}

// takeChildren detaches the children first. Each child's own subtree is cleared, and its key is
// dropped from nodes_ before deletion, so nodes_ never keeps a deleted item.
void mainForm::removeChildren(QTreeWidgetItem* item) {
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    for (QTreeWidgetItem* child : children) {
        removeChildren(child);
        nodes_.remove(KeyFold(nodeKey(child)));
        delete child;
    }
}

// The item's key leaves nodes_ before the item is deleted. Deleting a QTreeWidgetItem also removes
// it from its parent or from the tree.
void mainForm::removeNode(QTreeWidgetItem* item) {
    removeChildren(item);
    nodes_.remove(KeyFold(nodeKey(item)));
    delete item;
}

namespace {

// A node keeps its key, tag, pictures, colour and icon as plain members rather than in the item's role table:
// a library section of thousands of nodes is built without a table per node.
class TreeNode : public QTreeWidgetItem {
public:
    // Artist, album and virtual folder nodes can be renamed in place. Only albums can be dragged.
    // A node with the placeholder colour is drawn blue.
    TreeNode(const TreeNodeData& d, const QIcon& icon)
        : key_(d.key), tag_(d.tag), image_(d.image), selImage_(d.selectedImage), color_(d.color), icon_(icon) {
        setText(0, d.text);
        if (d.color == kPlaceholderColor)
            setForeground(0, QColor(Qt::blue));
        const QString kind = KeyKind(d.key);
        Qt::ItemFlags f = flags();
        if (kind == u"_art" || kind == u"_alb" || kind == u"_mvf")
            f |= Qt::ItemIsEditable;
        if (kind == u"_alb")
            f |= Qt::ItemIsDragEnabled;
        else
            f &= ~Qt::ItemIsDragEnabled;
        setFlags(f);
    }
    // Column 0 answers the custom roles and the icon from its members. Any other role or column
    // falls back to the base item, which holds the text, the foreground and the drag highlight's
    // background.
    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
            case kKeyRole: return key_;
            case kTagRole: return tag_;
            case kImageRole: return image_;
            case kSelImageRole: return selImage_;
            case kColorRole: return color_;
            case Qt::DecorationRole: return icon_;
            default: break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }
    // Only an icon change tells the view to repaint. The key, the tag, the image names and the
    // colour are stored without notice.
    void setData(int column, int role, const QVariant& value) override {
        if (column == 0) {
            switch (role) {
            case kKeyRole: key_ = value.toString(); return;
            case kTagRole: tag_ = value.toString(); return;
            case kImageRole: image_ = value.toString(); return;
            case kSelImageRole: selImage_ = value.toString(); return;
            case kColorRole: color_ = value.toInt(); return;
            case Qt::DecorationRole:
                icon_ = value.value<QIcon>();
                emitDataChanged();
                return;
            default: break;
            }
        }
        QTreeWidgetItem::setData(column, role, value);
    }

private:
    QString key_, tag_, image_, selImage_;
    // Compared with kPlaceholderColor; it is set from the node data and read back through
    // kColorRole.
    qint32 color_;
    QIcon icon_;
};

} // namespace

// A node whose folded key is already present is returned unchanged, so its text and icon are not
// updated. A parent key that names no present node gives null, and nothing is created. A top-level
// index outside 0 to the item count appends the node instead; for example, index 0 makes the node
// the first top-level item.
QTreeWidgetItem* mainForm::addNode(const TreeNodeData& d, int topLevelIndex) {
    const QString fold = d.fold.isEmpty() ? KeyFold(d.key) : d.fold;
    if (QTreeWidgetItem* present = nodes_.value(fold))
        return present; // a present key keeps its node as it is
    QTreeWidgetItem* parent = nullptr;
    if (!d.parentKey.isEmpty()) {
        parent = nodes_.value(KeyFold(d.parentKey));
        if (!parent)
            return nullptr;
    }
    auto* item = new TreeNode(d, icon(d.image));
    if (parent)
        parent->addChild(item);
    else if (topLevelIndex >= 0 && topLevelIndex <= tv1_->topLevelItemCount())
        tv1_->insertTopLevelItem(topLevelIndex, item);
    else
        tv1_->addTopLevelItem(item);
    nodes_.insert(fold, item);
    return item;
}

void mainForm::addNodes(const std::vector<TreeNodeData>& nodes) {
    // Nodes come parent first. A child of a node not yet in the tree joins it at once (no view is told); the
    // children of a node in the tree wait and are handed over in one call per parent at the end, so the view
    // hears of each run once: far quicker on big libraries. The parent of a run is looked up once.
    nodes_.reserve(nodes_.size() + qsizetype(nodes.size()));
    std::vector<std::pair<QTreeWidgetItem*, QList<QTreeWidgetItem*>>> pending;
    QTreeWidgetItem* parent = nullptr;
    QList<QTreeWidgetItem*>* batch = nullptr;
    QString parentKey;
    for (const TreeNodeData& d : nodes) {
        if (d.parentKey.isEmpty()) {
            addNode(d);
            continue;
        }
        // The parent is looked up again only when the parent key changes, so a run of siblings
        // costs one lookup.
        if (!parent || d.parentKey != parentKey) {
            parentKey = d.parentKey;
            parent = nodes_.value(KeyFold(parentKey));
            batch = nullptr;
            // Only a parent already in a widget gets a batch, because only that parent's view
            // would be notified. The linear search over pending lets a parent that comes back
            // after another parent reuse its earlier batch. A parent created earlier in this same
            // call has no widget yet and takes its children directly.
            if (parent && parent->treeWidget()) {
                for (auto& p : pending)
                    if (p.first == parent)
                        batch = &p.second;
                if (!batch)
                    batch = &pending.emplace_back(parent, QList<QTreeWidgetItem*>()).second;
            }
        }
        // Children whose parent is unknown are skipped. Their own children are skipped too,
        // because those children find no parent either.
        if (!parent)
            continue;
        // operator[] creates an empty slot for a new key, and the new item fills it at once. A key
        // already present, or repeated within this call, keeps its first node.
        QTreeWidgetItem*& slot = nodes_[d.fold.isEmpty() ? KeyFold(d.key) : d.fold];
        if (slot)
            continue; // a present key keeps its node
        auto* item = new TreeNode(d, icon(d.image));
        slot = item;
        if (batch)
            batch->append(item);
        else
            parent->addChild(item);
    }
    // Each parent receives its children in a single addChildren call.
    for (auto& [p, children] : pending)
        p->addChildren(children);
}

// Requests are merged until the event loop runs. Each section sets bit 1 << section in
// pendingSections_, and the last non-empty key path wins. For example, requests for sections 2 and
// 3 give mask 0b1100, and one callback builds section 2 and then section 3. Bit 0 turns the
// callback into a single full build.
void mainForm::requestTreeBuild(int section, const QString& keyPath) {
    pendingSections_ |= 1 << section;
    if (!keyPath.isEmpty())
        pendingPath_ = keyPath;
    if (buildQueued_)
        return;
    buildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        buildQueued_ = false;
        // The retry leaves pendingSections_ and pendingPath_ untouched. The library bit it adds
        // joins them, so nothing asked for is lost.
        if (building_) { // never re-entered: try again once the running build is done
            buildQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                buildQueued_ = false;
                requestTreeBuild(TS_LIBRARY, {});
            });
            return;
        }
        const int sections = pendingSections_;
        const QString path = pendingPath_;
        pendingSections_ = 0;
        pendingPath_.clear();
        if (sections & 1) {
            BuildLibraryTree(TS_ALL, path);
            return;
        }
        for (int s = 1; s <= 5; ++s)
            if (sections & (1 << s))
                BuildLibraryTree(s, path);
    });
}

// A build that is already running, or one asked for before the library exists, is deferred through
// requestTreeBuild. When no key path is given, the current selection's path and its expansion are
// remembered so the selection can be restored after the build.
void mainForm::BuildLibraryTree(int section, const QString& keyPath) {
    if (building_ || !mediaLib_) {
        requestTreeBuild(section, keyPath);
        return;
    }
    building_ = true;
    ++treeBuilds_;
    const AppSettings& s = appSettings();
    QString path = keyPath;
    bool expanded = false;
    if (path.isEmpty())
        if (QTreeWidgetItem* selected = tv1_->currentItem()) {
            expanded = selected->isExpanded();
            path = keyPathOf(selected);
        }
    // Painting is held for the whole build. Signals are blocked so that selection changes on
    // removed items reach no handler, and the earlier blocked state is restored afterwards.
    tv1_->setUpdatesEnabled(false);
    const bool signalsWereBlocked = tv1_->blockSignals(true);
    // A full build empties the tree and nodes_ together, so no key is left pointing at a deleted
    // item.
    if (section == TS_ALL) {
        tv1_->clear();
        nodes_.clear();
    }
    db::Database* db = mediaLib_->DBConnection();
    for (int part : kSectionOrder) {
        if (section != TS_ALL && section != part)
            continue;
        std::vector<TreeNodeData> nodes;
        const QString top = QString::fromLatin1(kSectionKey[part]);
        // A heading that exists stays; its children are built again.
        if (part == TS_LIBRARY) {
            // Without a database the library section is only its heading, with no children.
            if (db)
                LibrarySection(*db, texts_, nodes);
            else
                nodes.push_back({top, {}, texts_.library, QStringLiteral("lib"), QStringLiteral("lib")});
        } else if (part == TS_FILTERS && s.ShowFilters) {
            if (db)
                FiltersSection(*db, texts_, nodes);
        } else if (part == TS_RATINGS && s.ShowRatings) {
            RatingsSection(texts_, nodes);
        } else if (part == TS_VFOLDERS && s.ShowVFolders) {
            // The virtual folders are read again from the library before their nodes are made.
            if (mediaLib_->virtualFolders())
                mediaLib_->virtualFolders()->refresh();
            VirtualFoldersSection(mediaLib_->virtualFolders(), texts_, nodes);
        } else if (part == TS_CDS) {
            const QStringList names = cdNames();
            // With no CDs, the panel is hidden and the whole CD section is removed.
            if (names.isEmpty()) {
                showCdPanel(false);
                if (QTreeWidgetItem* cds = nodeByKey(top))
                    removeNode(cds);
            } else {
                AudioCdSection(names, texts_, nodes);
                // nodes of CDs that have gone
                for (int k = int(names.size()) + 1; k <= int(names.size()) + 100; ++k) {
                    QTreeWidgetItem* gone = nodeByKey(QStringLiteral("_cdi") + QString::number(k));
                    if (!gone)
                        break;
                    removeNode(gone);
                }
            }
        }
        // A section that produced no nodes is left as it is. Hidden sections are removed after the
        // loop.
        if (nodes.empty())
            continue;
        // The ratings and CD sections keep their children. addNodes then leaves every present key
        // as it is and adds only new nodes.
        if (QTreeWidgetItem* heading = nodeByKey(top); heading && part != TS_RATINGS && part != TS_CDS)
            removeChildren(heading);
        addNodes(nodes);
    }
    // Hidden sections are removed after the loop, whichever section was asked for.
    if (!s.ShowFilters)
        if (QTreeWidgetItem* n = nodeByKey(QStringLiteral("_fil")))
            removeNode(n);
    if (!s.ShowRatings)
        if (QTreeWidgetItem* n = nodeByKey(QStringLiteral("_rat")))
            removeNode(n);
    if (!s.ShowVFolders)
        if (QTreeWidgetItem* n = nodeByKey(QStringLiteral("_mfr")))
            removeNode(n);
    tv1_->blockSignals(signalsWereBlocked);
    tv1_->setUpdatesEnabled(true);
    // building_ is cleared before the selection is restored, so a build that tv1_NodeClick
    // triggers runs directly instead of waiting in the queue.
    building_ = false;
    // The expansion is restored only when the path came from the old selection. A path given by
    // the caller takes the defaults of selectAfterBuild.
    selectAfterBuild(path, expanded && keyPath.isEmpty(), section);
    Q_EMIT treeBuilt();
}

// Walks the path from its deepest key upward and selects the first key that still exists. That
// deepest node gets the saved expansion, while an ancestor chosen instead is expanded. For
// example, in "_lib\A\B" with album B gone, A is selected, expanded and clicked. No key found
// leaves the selection as it is.
void mainForm::selectAfterBuild(const QString& path, bool expanded, int section) {
    if (path.isEmpty()) {
        // With no path, only a CD build clicks the current node again, so the panel or list shows
        // the current CDs.
        if (section == TS_CDS && tv1_->currentItem())
            tv1_NodeClick(tv1_->currentItem());
        return;
    }
    const QStringList keys = path.split(u'\\');
    for (qsizetype i = keys.size() - 1; i >= 0; --i) {
        QTreeWidgetItem* node = nodeByKey(keys[i]);
        if (!node)
            continue;
        tv1_->setCurrentItem(node);
        if (i == keys.size() - 1)
            node->setExpanded(expanded);
        else
            node->setExpanded(true);
        tv1_->scrollToItem(node);
        tv1_NodeClick(node);
        return;
    }
}

// Writes one line per node, depth first: two spaces per level, then the kind, the key from its
// fifth character with NUL shown as '|', the text, the image name in braces, and " blue" for the
// placeholder colour.
QString mainForm::TreeDump() const {
    QString out;
    const std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int depth) {
        const int color = item->data(0, kColorRole).toInt();
        out += QString(depth * 2, u' ') + KeyKind(nodeKey(item)) + u' ';
        QString k = nodeKey(item).mid(4);
        k.replace(QChar(u'\0'), u'|');
        out += u'[' + k + QStringLiteral("] ") + item->text(0) + QStringLiteral(" {") +
               item->data(0, kImageRole).toString() + u'}';
        if (color == kPlaceholderColor)
            out += QStringLiteral(" blue");
        out += u'\n';
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tv1_->topLevelItemCount(); ++i)
        walk(tv1_->topLevelItem(i), 0);
    return out;
}

void mainForm::tv1_NodeClick(QTreeWidgetItem* node) {
    if (!node)
        return;
    const QString key = nodeKey(node), kind = KeyKind(key);
    // The CD panel covers the list, so any node that is not a CD hides the panel first.
    if (!acdFrame_->isHidden() && kind != u"_cdi")
        showCdPanel(false);
    if (kind == u"_cdi") {
        // The CD number is read from the key after its four-character prefix.
        acdFrame_->FillCdPanel(key.mid(4).toInt());
        showCdPanel(true);
        listNodeKey_ = key;
    } else {
        const ListQuery q = NodeQuery(key, node->data(0, kTagRole).toString(), texts_.unknown);
        // A node with no query leaves the list and listNodeKey_ as they were. The status pane is
        // still updated.
        if (!q.empty()) {
            FillFileList(q);
            listNodeKey_ = key;
        }
    }
    DescribeSelectedNode();
}

void mainForm::showCdPanel(bool show) {
    // The List menu acts on the file list, which the panel covers: off while the panel shows, shortcuts too.
    if (show) {
        acdFrame_->setGeometry(llist_->geometry());
        acdFrame_->show();
        acdFrame_->raise();
    } else {
        acdFrame_->hide();
    }
    // The menu itself and each of its entries are disabled, because a disabled menu still leaves
    // its entries' shortcuts active.
    listMenu_->menuAction()->setEnabled(!show);
    for (QAction* a : smList_)
        a->setEnabled(!show);
}

void mainForm::DescribeSelectedNode() {
    QTreeWidgetItem* node = tv1_->currentItem();
    QString text;
    if (node) {
        // Placeholder names are shown as fixed texts, not as the placeholder itself. For an album,
        // the artist is read from the parent node.
        const QString key = nodeKey(node), kind = KeyKind(key), t = node->text(0);
        if (kind == u"_art") {
            text = isPlaceholder(t) ? mui_->Text(45) : t + mui_->Text(46);
        } else if (kind == u"_alb") {
            const QString artist = node->parent() ? node->parent()->text(0) : QString();
            text = (isPlaceholder(artist) ? mui_->Text(47) : artist) + QStringLiteral(", ") +
                   (isPlaceholder(t) ? mui_->Text(48) : t);
        } else if (kind == u"_rte") {
            // A rating key ending in '0' has its own text. Any other rating key shows its last
            // character as the number.
            text = key.endsWith(u'0') ? mui_->Text(49) : mui_->Text(50, {t, key.right(1)});
        } else if (kind == u"_mvf") {
            text = mui_->Text(51, {t});
        } else if (kind == u"_flt") {
            text = mui_->Text(52, {t});
        }
    }
    // Kinds not handled above leave just a space in status pane 3.
    setStatus(3, u' ' + text);
}

// Compares folded forms, so any spelling that folds like texts_.unknown counts as the placeholder.
bool mainForm::isPlaceholder(const QString& name) const { return KeyFold(name) == KeyFold(texts_.unknown); }

// The placeholder name maps to the empty string, which is the tag value behind it.
QString mainForm::tagName(const QString& name) const { return isPlaceholder(name) ? QString() : name; }

bool mainForm::isDropTarget(const QTreeWidgetItem* node, bool fromList) const {
    // Files from the list go to a virtual folder, an album, an artist or a rating; an album from the tree
    // goes to an artist.
    const QString kind = KeyKind(nodeKey(node));
    // KeyKind runs on the empty key of a null node. The node check then returns false.
    return node && (fromList ? (kind == u"_mvf" || kind == u"_alb" || kind == u"_art" || kind == u"_rte")
                             : kind == u"_art");
}

bool mainForm::canEditLabel(const QTreeWidgetItem* node) const {
    const QString kind = KeyKind(nodeKey(node));
    return node && (kind == u"_art" || kind == u"_alb" || kind == u"_mvf");
}

void mainForm::sortChildren(QTreeWidgetItem* item) {
    if (item)
        item->sortChildren(0, Qt::AscendingOrder);
}

// This overload renames whatever node is current when the edit ends.
void mainForm::tv1_AfterLabelEdit(const QString& newText) { renameNode(tv1_->currentItem(), newText); }

void mainForm::tv1_AfterLabelEdit(const QString& editedKey, const QString& newText) {
    // The node the editor was opened on; when it has gone meanwhile (a rebuild without it), the edit is dropped.
    renameNode(editedKey.isEmpty() ? nullptr : nodeByKey(editedKey), newText);
}

void mainForm::renameNode(QTreeWidgetItem* node, const QString& newText) {
    if (!canEditLabel(node) || !mediaLib_)
        return;
    const QString key = nodeKey(node), kind = KeyKind(key), old = node->text(0);
    const QString n = TrimTag(newText);
    // A virtual folder is renamed in the library with the untrimmed text. The node then takes the
    // name the library reports, and its siblings are sorted again.
    if (kind == u"_mvf") {
        medialib::VirtualFolders* vf = mediaLib_->virtualFolders();
        if (vf && vf->openByID(key.mid(4).toLongLong()) && vf->renameTo(newText)) {
            node->setText(0, vf->openFolderName());
            sortChildren(node->parent());
        }
        return;
    }
    // For tags, the trimmed name is compared, so an edit that only adds spaces changes nothing.
    if (n == old)
        return;
    QString artist, album;
    SplitAlbumKey(key, &artist, &album);
    const QString oldPath = keyPathOf(node);
    const bool wasExpanded = node->isExpanded();
    const bool byArtist = kind == u"_art";
    const QString name = byArtist ? artist : album;
    // Both spellings of a placeholder node: the empty name and the placeholder text itself.
    QStringList from{tagName(name)};
    if (isPlaceholder(name))
        from << name;
    // An empty new name files the node under the placeholder text. newPath is where the node will
    // be once the library is rebuilt.
    const QString shownName = n.isEmpty() ? texts_.unknown : n;
    const QString newPath = QStringLiteral("_lib\\") + (byArtist ? ArtistKey(shownName)
                                                                 : ArtistKey(artist) + u'\\' + AlbumKey(artist, shownName));
    const QString to = tagName(n), ofArtist = tagName(artist);
    // The work lambda captures only copied values, not this. It renames each spelling in turn,
    // collects the unwritten files and the rows behind from every pass, and keeps the first
    // library error.
    tagWriter_->run(
        mediaLib_->Database(),
        [from, to, ofArtist, byArtist] {
            medialib::clsMetaEdit id3;
            id3.startRun();
            UnwrittenFiles unwritten, behind;
            TagEditResult result;
            for (const QString& f : from) {
                if (byArtist)
                    id3.renameArtist(f, to, std::nullopt, true, true);
                else
                    id3.renameAlbum(f, to, ofArtist, true, true);
                unwritten.add(id3.unwritten());
                behind.add(id3.rowsBehind());
                if (result.libraryError.isEmpty())
                    result.libraryError = id3.libraryError();
            }
            result.unwritten = unwritten.files();
            result.rowsBehind = behind.files();
            return result;
        },
        this, [this, newPath, oldPath, wasExpanded](const TagEditResult& result) {
            // The library section is built again from what the library now holds: merges with a present name
            // fall out of the keys, and rows that were not changed keep their old node. That node stays shown
            // while it holds such rows, so the tree, the list and the report speak of the same files.
            const QString shown = result.ok() ? newPath : oldPath;
            // The selected node takes back its expansion only when it is the path asked for; the
            // comparison ignores case.
            BuildLibraryTree(TS_LIBRARY, shown);
            if (QTreeWidgetItem* now = tv1_->currentItem();
                now && keyPathOf(now).compare(shown, Qt::CaseInsensitive) == 0)
                now->setExpanded(wasExpanded);
            reportRename(result);
        });
}

void mainForm::reportRename(const TagEditResult& result) {
    // No box shows when the report text comes out empty.
    const QString text = TagEditReport(mui_.get(), result, 7102,
                                       QStringLiteral("These files could not be written and keep their old names:||%1"));
    if (!text.isEmpty())
        prompts_.message(this, text, controls::windowText(mui_.get(), 7104, QStringLiteral("Rename")), 48);
}

// Returns the indices of the popup entries to show. Entry 2 shows only when an entry from 0 or 1
// and an entry from 3 or 4 are both shown. For example, a filter gives 1 through 6, the virtual
// folders heading gives 0, an artist gives 3, 5 and 6, and a rating gives 6.
QList<int> mainForm::popupEntriesFor(const QTreeWidgetItem* node) const {
    QList<int> shown;
    if (!node)
        return shown;
    const QString kind = KeyKind(nodeKey(node));
    const bool e0 = kind == u"_mfr" || kind == u"_fil", e1 = kind == u"_flt";
    const bool e3 = kind == u"_mvf" || kind == u"_flt" || kind == u"_art" || kind == u"_alb";
    const bool e4 = kind == u"_mvf" || kind == u"_flt";
    if (e0)
        shown << 0;
    if (e1)
        shown << 1;
    if ((e0 || e1) && (e3 || e4))
        shown << 2;
    if (e3)
        shown << 3;
    if (e4)
        shown << 4;
    if (e3)
        shown << 5;
    if (e3 || kind == u"_rte")
        shown << 6;
    return shown;
}

void mainForm::newVirtualFolder() {
    medialib::VirtualFolders* vf = mediaLib_->virtualFolders();
    if (!vf)
        return;
    // Tries the base name, then the base name followed by 1, 2 and so on, until openByName without
    // creating reports 0 for an unused name. The second call creates the folder, and an id of 0
    // means it failed.
    QString name = mui_->Text(28);
    for (int k = 1; vf->openByName(name, false) != 0; ++k)
        name = mui_->Text(28) + QString::number(k);
    const qint64 id = vf->openByName(name, true);
    if (id == 0)
        return;
    // The node goes under the "_mfr" heading. addNode gives null when that heading is absent.
    QTreeWidgetItem* node = addNode({QStringLiteral("_mvf") + QString::number(id), QStringLiteral("_mfr"), name,
                                     QStringLiteral("myf_close"), QStringLiteral("myf_open")});
    if (!node)
        return;
    vf->refresh();
    tv1_->setCurrentItem(node);
    tv1_->scrollToItem(node);
    // The label editor opens at once, so the new folder can be named through renameNode.
    tv1_->editItem(node);
}

void mainForm::editFilter(qint64 id) {
    // A new editor for every use; the filters section is built again only when it stored something.
    filterForm editor(mediaLib_->DBConnection(), mui_.get(), this);
    if (id > 0)
        editor.loadFilter(id);
    editor.exec();
    if (editor.FilterSaved)
        BuildLibraryTree(TS_FILTERS);
}

void mainForm::popAction_Click(int index) {
    QTreeWidgetItem* node = tv1_->currentItem();
    if (!node || !mediaLib_)
        return;
    const QString key = nodeKey(node), kind = KeyKind(key);
    // The id is the number after the key's four-character prefix. "_flt0" gives 0, and that filter
    // can be neither edited nor deleted.
    const qint64 id = key.mid(4).toLongLong();
    if (index == 0 && kind == u"_mfr") {
        newVirtualFolder();
    } else if (index == 0 && kind == u"_fil") {
        editFilter(0);
    } else if ((index == 1 || index == 4) && kind == u"_flt") {
        if (id <= 0) {
            prompts_.message(this, mui_->Text(29), mui_->Text(30), 64);
            return;
        }
        // Deleting a filter removes its row, rebuilds only the filters section and empties the
        // list, which may have been showing that filter.
        if (index == 4) {
            if (db::Database* db = mediaLib_->DBConnection())
                db->run(QStringLiteral("DELETE FROM MFILTERS WHERE ID = ?1"), id);
            BuildLibraryTree(TS_FILTERS);
            FillFileList({});
        } else {
            editFilter(id);
        }
    } else if (index == 3 && key != u"_flt0") {
        if (canEditLabel(node))
            tv1_->editItem(node);
    } else if (index == 4 && kind == u"_mvf") {
        medialib::VirtualFolders* vf = mediaLib_->virtualFolders();
        if (!vf || !vf->openByID(id))
            return;
        vf->deleteFolder();
        BuildLibraryTree(TS_VFOLDERS);
        FillFileList({});
    } else if (index == 6) {
        // The copy to a folder works on the file list's items: those of this node, whichever node the list
        // showed when the popup opened (a right click selects a node without showing it).
        if (KeyFold(listNodeKey_) != KeyFold(key))
            tv1_NodeClick(node);
        // An empty list leaves nothing to select.
        if (llist_->model()->rowCount() == 0)
            return;
        llist_->selectAll();
    }
}

void mainForm::DropFiles(QTreeWidgetItem* target, const QList<qint64>& ids) {
    // Dropping on the currently selected node does nothing, as does an empty id list.
    if (!target || !mediaLib_ || ids.isEmpty() || target == tv1_->currentItem())
        return;
    const QString key = nodeKey(target), kind = KeyKind(key);
    QString artist, album;
    SplitAlbumKey(key, &artist, &album);
    if (kind == u"_mvf") {
        medialib::VirtualFolders* vf = mediaLib_->virtualFolders();
        if (!vf || !vf->openByID(key.mid(4).toLongLong()))
            return;
        for (qint64 id : ids)
            vf->addFile(id);
    } else if (kind == u"_art" || kind == u"_alb") {
        // An artist drop sets only the artist tag, while an album drop sets the artist and the
        // album together, both as the target node names them.
        TagChanges changes;
        changes.artist = tagName(artist);
        if (kind == u"_alb")
            changes.album = tagName(album);
        QList<TagTarget> targets;
        for (qint64 id : ids)
            targets.append(TagTarget{id, {}});
        // The write finishes through the callback, which reads the list again with lastQuery_ and
        // reports files it could not write. The function returns here, so the list is not filled
        // twice.
        tagWriter_->write(mediaLib_->Database(), tagEdits(*mediaLib_, targets, changes), TagEditTexts::of(mui_.get()),
                          this, [this](const TagEditResult& result) {
                              FillFileList(lastQuery_);
                              if (const QString text = TagsReport(mui_.get(), result); !text.isEmpty())
                                  prompts_.message(this, text, UnwrittenFiles::tagsTitle(mui_.get()), 48);
                          });
        return;
    } else if (kind == u"_rte") {
        QList<FileEdit> edits;
        // Each file gets the rating that follows the rating key's four-character prefix.
        for (qint64 id : ids)
            edits.append({TagTarget{id, {}}, {}, key.mid(4).toInt()});
        tagWriter_->write(mediaLib_->Database(), edits, TagEditTexts::of(mui_.get()), this,
                          [this](const TagEditResult& result) {
                              FillFileList(lastQuery_);
                              if (!result.ratingFailure.isEmpty())
                                  prompts_.message(this, RatingFailureText(mui_.get(), result.ratingFailure),
                                                   UnwrittenFiles::tagsTitle(mui_.get()), 48);
                          });
        return;
    } else {
        return;
    }
    FillFileList(lastQuery_);
}

void mainForm::DropAlbum(QTreeWidgetItem* album, QTreeWidgetItem* artist) {
    // Dropping an album on its own artist, or on nodes of the wrong kinds, does nothing.
    if (!album || !artist || album->parent() == artist || KeyKind(nodeKey(album)) != u"_alb" ||
        KeyKind(nodeKey(artist)) != u"_art")
        return;
    QString from, albumName, to;
    SplitAlbumKey(nodeKey(album), &from, &albumName);
    SplitAlbumKey(nodeKey(artist), &to, nullptr);
    const QString fromName = tagName(from), toName = tagName(to), ofAlbum = tagName(albumName);
    const QString moved = QStringLiteral("_lib\\") + ArtistKey(to) + u'\\' + AlbumKey(to, albumName);
    const QString left = keyPathOf(album);
    tagWriter_->run(
        mediaLib_->Database(),
        [fromName, toName, ofAlbum] {
            medialib::clsMetaEdit id3;
            TagEditResult result;
            // Only files carrying that album name are moved from the old artist to the new one.
            id3.renameArtist(fromName, toName, ofAlbum, true, true);
            result.unwritten = id3.unwritten();
            result.rowsBehind = id3.rowsBehind();
            result.libraryError = id3.libraryError();
            return result;
        },
        this, [this, moved, left](const TagEditResult& result) {
            // As a rename: the album stays shown where rows of it were not changed.
            BuildLibraryTree(TS_LIBRARY, result.ok() ? moved : left);
            reportRename(result);
        });
}

// ---- hovering a drag over the tree ----

QTreeWidgetItem* mainForm::dragHighlight() const {
    // The highlight is kept as a key rather than a pointer, so a rebuild that deletes the node
    // gives null here.
    return dragHighlight_.isEmpty() ? nullptr : nodeByKey(dragHighlight_);
}

void mainForm::highlightDropNode(const QString& key) {
    // The old node's background is reset to the default. The new node gets the palette's highlight
    // colour at 160%, which makes it 60% lighter.
    if (QTreeWidgetItem* old = dragHighlight())
        old->setData(0, Qt::BackgroundRole, QVariant());
    dragHighlight_ = key;
    if (QTreeWidgetItem* now = dragHighlight())
        now->setBackground(0, tv1_->palette().brush(QPalette::Highlight).color().lighter(160));
}

void mainForm::tv1_OLEDragOver(QTreeWidgetItem* node, bool fromList) {
    if (!node)
        return;
    const QString key = nodeKey(node);
    // Hovering the highlighted node again leaves the timer and the start time unchanged.
    if (dragHighlight() && KeyFold(dragHighlight_) == KeyFold(key))
        return; // the wait keeps running
    if (!isDropTarget(node, fromList))
        return; // the highlight stays where it was
    highlightDropNode(key);
    // The clock is divided by 1000 and rounded. For example, a hover starting at 1499 stores 1, so
    // the node expands once the clock passes 3000.
    dragHoverSince_ = qRound(dragClock_() / 1000.0);
    dragTimer_->start();
}

// The timer stops when the highlight has gone, or once the node has been expanded.
void mainForm::dragTimer_Timer() {
    QTreeWidgetItem* node = dragHighlight();
    if (!node) {
        dragTimer_->stop();
        return;
    }
    // A node that is already expanded is left alone, and the timer still stops.
    if (dragClock_() / 1000.0 - double(dragHoverSince_) > 2.0) {
        if (!node->isExpanded())
            node->setExpanded(true);
        dragTimer_->stop();
    }
}

} // namespace tn::desktop
