// The main window's file list: fills, columns and sorting, and the list's events, search and play.
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListQuery.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/Helpers.h"
#include "desktop/services/PopMsg.h"
#include "medialib/root/NFMediaLibrary.h"
#include "microplayer/uPlayer.h"
#include "platform/db/Database.h"
#include "shared/lang/MUI.h"
#include "utility/controls/Twips.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace tn::desktop {

namespace {
using tn::controls::px;
using tn::controls::twipsOf;
// A query whose text is this marker makes fillNow rerun the last query that filled without error,
// under the kind the request carries.
const QString kLastQuery = QStringLiteral("$LastQuery$");
} // namespace

// Creates the list view and its model and routes the view's signals to the window's handlers; the
// search button and Enter in the search box both run the search.
void mainForm::buildFileList() {
    llist_ = new FileListView(work_);
    llist_->setObjectName(QStringLiteral("llist"));
    listModel_ = new FileListModel(llist_);
    llist_->setModel(listModel_);
    connect(llist_->header(), &QHeaderView::sectionClicked, this, [this](int section) { llist_ColumnClick(section); });
    connect(llist_, &FileListView::playRequested, this, [this] { llist_DblClick(); });
    connect(llist_, &FileListView::keyReleased, this, [this](int key) { llist_KeyUp(key); });
    // A right click with no selected row shows no menu.
    connect(llist_, &FileListView::rightClicked, this, [this](const QPoint& at) {
        if (!selectedRows().isEmpty())
            Q_EMIT listContextMenuRequested(at);
    });
    connect(sBut_, &QPushButton::clicked, this, [this] { sBut_Click(); });
    connect(sText_, &QLineEdit::returnPressed, this, [this] { sBut_Click(); });
}

// ---- fill ----

void mainForm::FillFileList(const ListQuery& query) {
    // Only the latest request waits: a second one during a fill replaces the first.
    if (filling_) {
        pendingFill_ = query; // joined: runs once the running fill has ended
        return;
    }
    filling_ = true;
    fillNow(query);
    // Fills asked for during a fill, from a message box or a slot, run here one after another.
    while (pendingFill_) {
        const ListQuery next = *pendingFill_;
        pendingFill_.reset();
        fillNow(next);
    }
    filling_ = false;
}

// Requests made before the zero timer fires coalesce into one fill of the latest query;
// fillQueued_ keeps a single timer pending.
void mainForm::requestFileList(const ListQuery& query) {
    requestedFill_ = query;
    if (fillQueued_)
        return;
    fillQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        fillQueued_ = false;
        if (!requestedFill_)
            return;
        const ListQuery q = *requestedFill_;
        requestedFill_.reset();
        FillFileList(q);
    });
}

void mainForm::fillNow(const ListQuery& asked) {
    // Counts every fill, including those that end in an error.
    ++fileListFills_;
    ListQuery query = asked;
    if (query.sql == kLastQuery) {
        const ListKind kind = query.kind;
        query = lastQuery_;
        query.kind = kind;
    }
    // LK_NONE keeps the list's current kind: F5 asks with LK_NONE, so a refreshed rating list
    // stays LK_RATING.
    if (query.kind != LK_NONE)
        listKind_ = query.kind;
    query.kind = ListKind(listKind_);

    QString refused;
    FileListModel::Outcome outcome;
    db::Database* db = mediaLib_ ? mediaLib_->DBConnection() : nullptr;
    // An empty query, as a node without files gives, clears the list without an error.
    if (query.empty()) {
        listModel_->clear();
    } else if (!db) {
        listModel_->clear();
        refused = QStringLiteral("The library is not open.");
    } else {
        auto st = PrepareListQuery(*db, query);
        if (st.ok()) {
            outcome = listModel_->fill(*st);
            if (!outcome.ok)
                refused = outcome.error;
        } else {
            listModel_->clear();
            refused = st.error().message();
        }
    }
    // A refused query is never remembered, so F5 after an error reruns the last query that worked.
    if (!query.empty() && refused.isEmpty())
        lastQuery_ = query;
    // The folder of a virtual-folder list comes from the fill's outcome, or else from the query's
    // first parameter, the VF_ID; an empty list leaves the old value.
    if (outcome.rows > 0 && listKind_ == LK_VFOLDER)
        listVFolderID_ = outcome.firstVFolder ? *outcome.firstVFolder : query.params.value(0).toLongLong();

    const int n = listModel_->rowCount();
    // Panel 4 holds the total size, blank for an empty list; panel 5 holds the row count, with one
    // text each for zero, one and more rows.
    setStatus(4, n ? FormatSize(outcome.totalSize, false) + u' ' : QString());
    if (mui_)
        setStatus(5, (n == 0 ? mui_->Text(55) : n == 1 ? mui_->Text(53) : mui_->Text(54, {n})) + u' ');
    Q_EMIT fileListRequested(query);
    Q_EMIT fileListFilled();
    if (!refused.isEmpty()) {
        // Shown once the list is in order; fills asked for meanwhile wait for this one.
        setStatus(1, u' ' + refused);
        prompts_.message(this, refused, appInfo().ProductName, 48);
    }
}

// ---- columns and sorting ----

void mainForm::SetupListColumns() {
    const AppSettings& s = appSettings();
    QList<int> numbers;
    QStringList captions;
    // ListColumns is indexed 1..FLC_COUNT; each shown column becomes the next model column,
    // keeping that order.
    for (int n = 1; n <= FLC_COUNT; ++n)
        if (s.ListColumns[size_t(n)].Show) {
            numbers.append(n);
            captions.append(mui_ ? mui_->Text(55 + n) : QString());
        }
    listModel_->setColumns(numbers, captions);
    for (int i = 0; i < numbers.size(); ++i) {
        const qint32 twips = s.ListColumns[size_t(numbers[i])].Width;
        // Widths are stored in twips; each becomes at least 8 pixels.
        llist_->header()->resizeSection(i, qMax(8, px(twips)));
    }
}

void mainForm::StoreColumnWidths() {
    // Header h is the h-th shown column; hidden columns keep their stored width.
    AppSettings& s = appSettings();
    // h counts shown columns, so header section h belongs to the h-th shown setting; the bound
    // keeps it within the header's sections.
    int h = 0;
    for (int n = 1; n <= FLC_COUNT; ++n)
        if (s.ListColumns[size_t(n)].Show && h < llist_->header()->count())
            s.ListColumns[size_t(n)].Width = twipsOf(llist_->header()->sectionSize(h++));
}

void mainForm::ClearSortIcons() { listModel_->clearSortIcons(); }

void mainForm::llist_ColumnClick(int section) { listModel_->columnClick(section); }

// ---- selection ----

QList<int> mainForm::selectedRows() const {
    QList<int> rows;
    // QItemSelectionModel::selectedRows lists rows whose every column is selected; sorting gives
    // callers rows top to bottom.
    for (const QModelIndex& i : llist_->selectionModel()->selectedRows())
        rows.append(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<qint64> mainForm::selectedIds() const {
    QList<qint64> ids;
    for (int r : selectedRows())
        ids.append(listModel_->id(r));
    return ids;
}

QStringList mainForm::selectedPaths() const {
    QStringList paths;
    for (int r : selectedRows())
        paths.append(listModel_->path(r));
    return paths;
}

int mainForm::currentListRow() const {
    const QModelIndex current = llist_->currentIndex();
    // The current row if it is selected, else the lowest selected row, else -1.
    if (current.isValid() && llist_->selectionModel()->isRowSelected(current.row(), {}))
        return current.row();
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

bool mainForm::HasMultipleSelection() const {
    const QItemSelection sel = llist_->selectionModel()->selection();
    int count = 0;
    // Counting stops as soon as the ranges add up to two rows.
    for (const QItemSelectionRange& range : sel) {
        count += range.height();
        if (count >= 2)
            return true;
    }
    return false;
}

bool mainForm::dragFromList() const { return llist_->dragFromList(); }

// ---- events ----

void mainForm::PlayInMicroPlayer(const QString& media, const QString& title, qint32 cdTrack) {
    // Showing the player is stored in the settings and relays out the tree pane so the player gets
    // its place.
    if (microPlayer_->isHidden()) {
        microPlayer_->setVisible(true);
        appSettings().MPVisible = true;
        mmPic_Resize();
    }
    QString t = title;
    microPlayer_->LoadMedia(media, &t, cdTrack);
}

void mainForm::llist_DblClick() {
    const int row = currentListRow();
    // Nothing happens without a selected row or an open library.
    if (row < 0 || !mediaLib_)
        return;
    const qint64 id = listModel_->id(row);
    const QString path = listModel_->path(row);
    const QString title = mediaLib_->LibData(id, medialib::LIB_TITLE).toString().trimmed();
    // The micro player comes first when it is the default, then the window's own opener, then the
    // system's handler for the file.
    if (appSettings().MPDefaultPlayer) {
        PlayInMicroPlayer(path, title, 0);
    } else if (openFile_) {
        openFile_(path);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    // The play counts whatever the program did with the file; the list is not filled again.
    const medialib::NF_AUDIOITEM item = mediaLib_->Item(id);
    mediaLib_->setLibData(id, medialib::LIB_PLAYCOUNT, item.Lib_.PlayCount + 1);
    mediaLib_->setLibData(id, medialib::LIB_LASTPLAY, QDateTime::currentDateTime());
}

void mainForm::llist_KeyUp(int key) {
    // Delete asks for list action 7 only when the list has rows.
    if (key == Qt::Key_Delete) {
        if (listModel_->rowCount() > 0)
            Q_EMIT listActionRequested(7);
    } else if (key == Qt::Key_F5) {
        // F5 refills with the last query, keeping the list's kind.
        FillFileList({kLastQuery, {}, LK_NONE});
    }
}

void mainForm::sBut_Click() {
    const QString t = sText_->text().trimmed();
    // A term shorter than three characters after trimming is refused with a message.
    if (t.size() < 3) {
        prompts_.message(this, mui_->Text(31), mui_->Text(32), 48);
        return;
    }
    // The term goes in with a leading '?' as the query text; when no fill is running the list is
    // filled before this returns, so the count below is the search's.
    FillFileList({u'?' + t, {}, LK_SEARCH});
    ShowPopMessage(mui_->Text(33, {listModel_->rowCount()}), PopInformation, mui_->Text(34), 10);
    setStatus(3, mui_->Text(35, {t}));
    SelectAllAndFocus(sText_);
}

void mainForm::smList_Click(int index) {
    if (index != ListMenu::SelectAll && index != ListMenu::InvertSelection)
        return;
    llist_->setFocus();
    // With no rows or no columns there is nothing to select.
    const int rows = listModel_->rowCount(), columns = listModel_->columnCount();
    if (rows == 0 || columns == 0)
        return;
    const QItemSelection all(listModel_->index(0, 0), listModel_->index(rows - 1, columns - 1));
    // Select adds every row; Toggle flips each row's state, which inverts the selection.
    llist_->selectionModel()->select(all, index == ListMenu::SelectAll
                                              ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                              : QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void mainForm::mConvert_Click() {
    if (!converter_)
        return; // no converter was given (a window without the list actions)
    QStringList files;
    // The stored form of each path; a file that is gone keeps its own path (the converter skips it).
    for (const QString& path : selectedPaths()) {
        // LongPath runs only for files that exist; an empty result falls back to the path as
        // listed.
        const QString longPath = QFileInfo::exists(path) ? LongPath(path) : QString();
        files.append(longPath.isEmpty() ? path : longPath);
    }
    // The tree and the list are refreshed only when the converter reports true.
    if (converter_(this, files)) {
        BuildLibraryTree(TS_ALL);
        // The list shows the library as it is now: deleted sources leave it, new files join it.
        FillFileList({kLastQuery, {}, LK_NONE});
    }
}

} // namespace tn::desktop
