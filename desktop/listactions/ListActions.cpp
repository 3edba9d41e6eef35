/*
 * Carries out the song list's popup entries and its "Selected Items" tools. buildMenus creates
 * both menus and connects each entry, by its index, to mLPop_Click or smList2_Click. Those
 * dispatch to actions that read the host's items and library and ask the user through the
 * ListPrompts callbacks, which DefaultListPrompts backs with real dialogs. Tag writes and pattern
 * renames go through the TagWriter; their completion callbacks refill the list, rebuild the tree
 * where needed, report failures and emit tagsWritten or filesRenamed. failures_ holds the last
 * delete or rename report. popupAt rebuilds the virtual folder entries and visibility before each
 * showing.
 */
#include "desktop/listactions/ListActions.h"

#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/CddbQFromFiles.h"
#include "desktop/libdialogs/FnameForm.h"
#include "desktop/libdialogs/PropForm.h"
#include "desktop/libdialogs/SelForm.h"
#include "desktop/libdialogs/TagEdits.h"
#include "desktop/listactions/NameRules.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/FileCopyForm.h"
#include "desktop/services/Helpers.h"
#include "desktop/services/OptionForms.h"
#include "desktop/services/ProgramPaths.h"
#include "desktop/services/WindowServices.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "platform/files/Files.h"
#include "platform/vbrt/NumberFormat.h"
#include "shared/lang/MUI.h"
#include "shared/textpath/TextPath.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tn::desktop {

using medialib::clsMetaEdit;

namespace {

// Tree sections of a rebuild.
constexpr int kWholeTree = 0, kLibrarySection = 1;
// List kinds.
constexpr int kVirtualFolderList = 4, kSearchList = 5;

// The C library's text for an errno value, decoded from the local 8-bit encoding.
QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A file of the rename by pattern: its row, its path and the new one.
struct FileRename {
    qint64 id;
    QString from, to;
};

// Gives the files their new names and their rows the new paths, through the calling thread's library
// connection, in one write transaction: a library another program holds is waited for once, briefly, and then
// no file is renamed. A file is never renamed over another one, and one whose row cannot follow it goes back
// to its old name. Each file that keeps its name is named with the reason. The moves are noted before the
// first file is renamed, so that if this program is killed before the rows are stored, the next refresh moves
// the rows after their files rather than replace them.
TagEditResult renameFiles(const QList<FileRename>& renames, const TagEditTexts& texts,
                          const QString& sameName) {
    TagEditResult result;
    // Records a file that keeps its old name, under that old path, together with the reason.
    const auto keep = [&result](const FileRename& r, const QString& why) {
        result.unwritten.append({r.from, why});
    };
    // Only files that are there are noted and renamed, so that the note alone tells which moves were made.
    QList<FileRename> present;
    QList<medialib::RowMove> moves;
    for (const FileRename& r : renames) {
        // A file that is already gone is reported with the system's text for ENOENT and never
        // noted.
        if (!files::exists(r.from)) {
            keep(r, systemError(ENOENT));
            continue;
        }
        present << r;
        moves.append({r.id, r.from, r.to});
    }
    if (present.isEmpty())
        return result; // no note of no moves, which nothing would read
    // Gives every present file the same reason and returns the result, so each early exit is one
    // return statement.
    const auto keepAll = [&](const QString& why) {
        for (const FileRename& r : present)
            keep(r, why);
        return result;
    };
    db::Database& db = medialib::LibraryConnection::current().database();
    if (!db.isOpen())
        return keepAll(texts.closed);
    // Fails when the library cannot be locked for writing; the reason comes from the database
    // error.
    auto transaction = db.begin();
    if (!transaction)
        return keepAll(medialib::refusalReason(transaction.error()));
    // The note lists every move before any file is renamed; if it cannot be written, errno tells
    // why.
    const std::optional<medialib::MovedRows> note = medialib::noteRowsMoved(db.path(), moves);
    if (!note)
        return keepAll(QStringLiteral("no note of the renames could be made for the library: ") + systemError(errno));
    // The note stays while a file may be where its row is not: one that could not go back.
    bool eachWhereItsRowIs = true;
    const auto goBack = [&eachWhereItsRowIs](const FileRename& r) {
        // The rename back is made before the flag is read, so it is always tried; a single failed
        // return keeps the flag false for good.
        eachWhereItsRowIs = files::renameNoReplace(r.to, r.from) && eachWhereItsRowIs;
    };
    QList<FileRename> moved;
    for (const FileRename& r : present) {
        QString error;
        // renameNoReplace refuses an existing target, so a name clash leaves both files as they
        // were.
        if (!files::renameNoReplace(r.from, r.to, &error)) {
            keep(r, error);
            continue;
        }
        // The row's path follows the file. A constraint error means another row already has the
        // new path. Any other change count than 1 means the row was not there.
        const db::Error e = medialib::moveRow(db, r.id, r.from, r.to);
        const QString why = e.isConstraint()    ? sameName
                            : e.isError()       ? medialib::refusalReason(e)
                            : db.changes() != 1 ? texts.noRow
                                                : QString();
        if (why.isEmpty()) {
            moved << r;
            continue;
        }
        // A row that could not follow puts its file back, so file and row agree again.
        goBack(r);
        keep(r, why);
    }
    // A failed commit undoes every row move, so each renamed file goes back and is reported with
    // the commit's reason.
    if (const db::Error e = transaction->commit(); e.isError()) {
        // Back in the opposite order, so that in a chain (03 to 04, 02 to 03) each old name is free again when
        // its file comes back.
        for (auto r = moved.crbegin(); r != moved.crend(); ++r)
            goBack(*r);
        for (const FileRename& r : moved)
            keep(r, medialib::refusalReason(e));
    }
    // Otherwise the note stays for the next refresh, which matches the rows to wherever the files
    // ended up.
    if (eachWhereItsRowIs)
        medialib::dropRowsMoved(*note);
    return result;
}

} // namespace

// The lambdas capture host by reference, so the host must outlive the returned prompts.
ListPrompts DefaultListPrompts(const ListHost& host) {
    ListPrompts p;
    p.message = ShowMessageBox;
    p.ask = AskYesNo;
    p.askYesNoCancel = [](QWidget* owner, const QString& text, const QString& title) {
        const auto b = QMessageBox::question(owner, title, text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Yes gives 0, No gives 1, and anything else (Cancel, or closing the box) gives 2.
        return b == QMessageBox::Yes ? 0 : b == QMessageBox::No ? 1 : 2;
    };
    p.choose = [&host](QWidget* owner, const QString& caption, const QStringList& options) {
        return ChooseOption(owner, host.mui(), caption, options);
    };
    p.browseFolder = [](QWidget* owner, const QString& title) {
        return QFileDialog::getExistingDirectory(owner, title);
    };
    p.pickValue = [&host](QWidget* owner, const QStringList& values) -> std::optional<QString> {
        selForm form(host.mui(), owner);
        form.sList()->addItems(values);
        form.exec();
        // Only OK (result 1) gives a value; the text is what the value box holds, picked or typed.
        return form.DialogResult == 1 ? std::optional<QString>(form.Value()->text()) : std::nullopt;
    };
    // No value without a library.
    p.pickGenre = [&host](QWidget* owner) -> std::optional<int> {
        medialib::NFMediaLibrary* lib = host.library();
        if (!lib)
            return std::nullopt;
        selForm form(host.mui(), owner);
        fillGenreList(*lib, form.sList(), true);
        // Only an entry of the list is a genre.
        form.Value()->setEnabled(false);
        form.setValueTag(QStringLiteral("255"));
        form.exec();
        if (form.DialogResult != 1)
            return std::nullopt;
        bool ok = false;
        const int n = form.ValueTag().toInt(&ok);
        // A tag that is not a number counts as 255, the value of the list's empty first entry.
        return ok ? n : 255;
    };
    p.pickPattern = [&host](QWidget* owner) -> std::optional<QString> {
        fnameForm form(host.mui(), owner);
        form.exec();
        return form.DialogResult == 1 ? std::optional<QString>(form.Result()->text()) : std::nullopt;
    };
    // Without a library the outcome is returned as constructed and no window opens.
    p.properties = [&host](QWidget* owner, const QString& path) {
        PropertiesOutcome outcome;
        medialib::NFMediaLibrary* lib = host.library();
        if (!lib)
            return outcome;
        propForm form(*lib, host.mui(), owner);
        form.setFile(path);
        form.exec();
        outcome.tagsChanged = form.TagsChanged;
        outcome.artistChanged = form.ArtistChanged;
        outcome.albumChanged = form.AlbumChanged;
        return outcome;
    };
    p.cddbLookup = [&host](QWidget* owner, const QList<qint64>& durations) -> std::optional<CdDiscInfo> {
        const lang::clsMUI* mui = host.mui();
        if (!mui)
            return std::nullopt;
        // The query is built from a shared track list, so the list is cleared before the durations
        // are added, in seconds.
        ClearCddbTracks();
        for (qint64 seconds : durations)
            AddCddbTrack(double(seconds), false);
        cddbForm form(*mui, owner);
        form.setCDDBQuery(BuildCddbQuery());
        form.exec();
        if (!form.LookupSucceeded)
            return std::nullopt;
        CdDiscInfo disc{form.CDI_ARTIST(), form.CDI_ALBUM(), form.CDI_YEAR(), form.CDI_GENREDESC(),
                        form.CDI_CATEGORY(), {}};
        // Takes the tracks the form reports, but never more than 100.
        for (int i = 0; i < int(form.CDI_TRACKCOUNT()) && i < 100; ++i)
            disc.tracks << form.CDI_TRACK(i);
        return disc;
    };
    p.summary = [](propMForm& form) { form.exec(); };
    p.runCopies = [](fileCopyForm& form) { form.exec(); };
    p.openFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    p.outsidePlayer = [](const QString& files, bool enqueue) { return SendToOutsidePlayer(files, enqueue); };
    p.copyToClipboard = [](const QStringList& files) { return CopyFilesToClipboard(files); };
    return p;
}

// Sixteen flags, one per popList_ entry. Entries 2 to 4 (the two outside-player entries and their
// separator) follow the setting. Entries 11 to 13 (a separator, Move Up and Move Down) appear only
// in a virtual folder list.
QList<bool> PopupVisibility(const PopupState& state) {
    QList<bool> shown(16, true);
    for (int i : {2, 3, 4})
        shown[i] = state.outsidePlayerMenu;
    for (int i : {11, 12, 13})
        shown[i] = state.virtualFolderList;
    return shown;
}

ListActions::ListActions(ListHost& host, const AppSettings& settings, ListPrompts prompts, QWidget* menuParent,
                         QMenu* selectedItemsMenu)
    : host_(host), settings_(settings), prompts_(std::move(prompts)), writer_(new TagWriter(this)) {
    buildMenus(menuParent, selectedItemsMenu);
    BuildVirtualFolderMenu();
}

ListActions::~ListActions() {
    // Menus parented to a window go with it; those made without one go here.
    for (QMenu* m : {popList_.data(), smList2_.data()})
        if (m && !m->parent())
            delete m;
}

// Takes the language's text when there is one. Otherwise the English text is filled in, with %n
// replaced from the highest number down: with ten parameters, replacing %1 first would turn "%10"
// into the first parameter followed by "0".
QString ListActions::text(int number, const QString& english, const QVariantList& params) const {
    const lang::clsMUI* mui = host_.mui();
    const QString t = mui ? mui->Text(number, params) : QString();
    if (!t.isEmpty())
        return t;
    QString out = english;
    for (int i = int(params.size()); i >= 1; --i)
        out.replace(u'%' + QString::number(i), params[i - 1].toString());
    return out;
}

void ListActions::buildMenus(QWidget* parent, QMenu* selectedItemsMenu) {
    // An empty caption makes the entry a separator, so blanks in the caption tables mark where
    // separators go.
    const auto add = [](QMenu* menu, const QString& name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        if (caption.isEmpty())
            a->setSeparator(true);
        return a;
    };
    popList_ = new QMenu(parent);
    popList_->setObjectName(QStringLiteral("popList"));
    const char* pop[16] = {"Play", "", "Play in Outside Player", "Enqueue in Outside Player", "", "Send to", "",
                           "Delete", "", "Copy", "Browse Folder", "", "Move Up", "Move Down", "", "Properties"};
    for (int i = 0; i < 16; ++i) {
        QAction* a = add(popList_, QStringLiteral("mLPop(%1)").arg(i), QString::fromLatin1(pop[i]));
        // Entry 5 opens the Send to submenu and has no handler of its own; separators have none
        // either.
        if (i != 5 && !a->isSeparator())
            connect(a, &QAction::triggered, this, [this, i] { mLPop_Click(i); });
        mLPop_ << a;
    }
    sendTo_ = new QMenu(popList_);
    sendTo_->setObjectName(QStringLiteral("mSendToMenu"));
    mLPop_[5]->setMenu(sendTo_);
    mConvert_ = add(sendTo_, QStringLiteral("mConvert"), QStringLiteral("New Format"));
    connect(mConvert_, &QAction::triggered, this, [this] { host_.convertSelected(); });
    mSendTo_ = add(sendTo_, QStringLiteral("mSendTo"), QStringLiteral("Folder/Disk"));
    connect(mSendTo_, &QAction::triggered, this, [this] { SendToFolder({}); });
    // blkVFItem_ separates the two fixed entries from the virtual folders. mVFItem(0) is a hidden
    // placeholder that BuildVirtualFolderMenu keeps and reuses for the first folder.
    blkVFItem_ = add(sendTo_, QStringLiteral("blkVFItem"), {});
    blkVFItem_->setVisible(false);
    QAction* first = add(sendTo_, QStringLiteral("mVFItem(0)"), QStringLiteral("-"));
    first->setVisible(false);
    connect(first, &QAction::triggered, this, [this] { mVFItem_Click(0); });
    mVFItem_ << first;
    // Move Up and Move Down stay hidden until updatePopup finds a virtual folder list.
    for (int i : {11, 12, 13})
        mLPop_[i]->setVisible(false);

    // A menu given by the caller keeps its own object name; the destructor deletes only a menu
    // that has no parent.
    smList2_ = selectedItemsMenu ? selectedItemsMenu : new QMenu(parent);
    if (!selectedItemsMenu)
        smList2_->setObjectName(QStringLiteral("smList2Menu"));
    const QString tools[9] = {QStringLiteral("Set Artist"), QStringLiteral("Set Album"), QStringLiteral("Set Year"),
                              QStringLiteral("Set Genre"), QStringLiteral("Enum Tracks"), {},
                              QStringLiteral("Get Tags from CD Database"), {},
                              QStringLiteral("Rename files with ID3")};
    for (int i = 0; i < 9; ++i) {
        QAction* a = add(smList2_, QStringLiteral("smList2(%1)").arg(i), tools[i]);
        if (!a->isSeparator())
            connect(a, &QAction::triggered, this, [this, i] { smList2_Click(i); });
        smList2Entries_ << a;
    }
}

// Looks up an entry by its object name, e.g. "mLPop(7)" or "smList2(8)", in either menu; returns
// null if neither has it.
QAction* ListActions::entry(const QString& controlName) const {
    for (QMenu* m : {popList_.data(), smList2_.data()})
        if (auto* a = m ? m->findChild<QAction*>(controlName) : nullptr)
            return a;
    return nullptr;
}

void ListActions::updatePopup() {
    const QList<bool> shown =
        PopupVisibility({settings_.WinampMenu, host_.listKind() == kVirtualFolderList &&
                                                   host_.selectedNodeKey().startsWith(QLatin1String("_mvf"))});
    for (int i = 0; i < mLPop_.size(); ++i)
        mLPop_[i]->setVisible(shown[i]);
}

void ListActions::popupAt(const QPoint& globalPos) {
    // Folders made or renamed in the tree since its last build are offered too.
    BuildVirtualFolderMenu();
    updatePopup();
    // Without a current row the menu is not shown, since every action needs one.
    if (host_.currentRow() >= 0)
        popList_->popup(globalPos);
}

QList<ListItemRef> ListActions::selected() const {
    QList<ListItemRef> out;
    for (const ListItemRef& item : host_.items())
        if (item.selected)
            out << item;
    return out;
}

bool ListActions::HasMultipleSelection() const {
    int n = 0;
    for (const ListItemRef& item : host_.items())
        if (item.selected && ++n >= 2)
            return true;
    return false;
}

// ---- the popup ----

void ListActions::mLPop_Click(int index) {
    // The index range matches the 16 popup entries. Every action below may use the library and the
    // current row without checking them again.
    if (index < 0 || index > 15 || !host_.library() || host_.currentRow() < 0)
        return;
    switch (index) {
    case 0: host_.playCurrent(); break;
    case 2: toOutsidePlayer(false); break;
    case 3: toOutsidePlayer(true); break;
    case 7: deleteSelected(); break;
    case 9: copyToClipboard(); break;
    case 10: browseFolder(); break;
    case 12: move(-1); break;
    case 13: move(+1); break;
    case 15: properties(); break;
    default: break;
    }
}

void ListActions::toOutsidePlayer(bool enqueue) {
    QStringList paths;
    for (const ListItemRef& item : selected())
        paths << item.path;
    // All selected paths go to the player in one string, separated by CRLF.
    prompts_.outsidePlayer(paths.join(QStringLiteral("\r\n")), enqueue);
}

void ListActions::deleteSelected() {
    medialib::NFMediaLibrary* const lib = host_.library();
    const bool inFolder = host_.listKind() == kVirtualFolderList;
    QStringList options;
    // The choice index depends on the list. In a virtual folder list there are three options and 0
    // removes folder entries only. Elsewhere there are two. The last option always deletes the
    // files, e.g. choice 2 in a folder list or choice 1 elsewhere.
    if (inFolder)
        options << text(23, QStringLiteral("Remove the selected entries from this virtual folder"));
    options << text(24, QStringLiteral("Remove the selected files from the library"))
            << text(25, QStringLiteral("Remove the selected files from the library and delete them from disk"));
    const int choice = prompts_.choose(host_.owner(), text(22, QStringLiteral("Clean up")), options);
    if (choice < 0 || choice >= options.size())
        return;
    const bool entriesOnly = inFolder && choice == 0;
    const bool deleteFiles = choice == options.size() - 1;
    const qint64 folder = host_.listVFolderID();
    // Only this run's failures are reported.
    failures_.clear();
    for (const ListItemRef& item : selected()) {
        if (entriesOnly) {
            medialib::VirtualFolders* vf = lib->virtualFolders();
            if (!vf || !vf->deleteFiles(item.id, folder))
                failures_ << item.path + QStringLiteral(": ") +
                                 text(7183, QStringLiteral("not removed from the virtual folder"));
            continue;
        }
        const QString notRemoved = item.path + QStringLiteral(": ") +
                                   text(7184, QStringLiteral("not removed from the library (it may be refreshing)"));
        if (deleteFiles) {
            // A read-only file is left as the tag writer leaves it: on disk and in the library.
            if (files::isReadOnlyFile(item.path)) {
                failures_ << item.path + QStringLiteral(": ") +
                                 text(7189, QStringLiteral("read-only, kept on disk and in the library"));
                continue;
            }
            // The file goes first: a row goes only with its file, so one that cannot be deleted (its folder
            // is read-only) keeps its rating, play count and virtual-folder places.
            if (lib->Busy()) {
                failures_ << notRemoved;
                continue;
            }
            // A file that is already gone counts as deleted, so its row is still removed.
            if (!files::removeFile(item.path) && errno != ENOENT) {
                failures_ << item.path + QStringLiteral(": ") + systemError(errno);
                continue;
            }
        }
        if (!lib->Remove(item.id))
            failures_ << notRemoved;
    }
    // The refresh depends on the list kind: a folder list is refilled, a search list is refilled
    // as a search, and any other list gets the whole tree rebuilt before the refill.
    if (inFolder)
        host_.refill(0);
    else if (host_.listKind() == kSearchList)
        host_.refill(kSearchList);
    else {
        host_.rebuildTree(kWholeTree);
        host_.refill(0);
    }
    if (!failures_.isEmpty())
        prompts_.message(host_.owner(),
                         FailureReport(host_.mui(), 7186,
                                       QStringLiteral("Some of the selected files could not be removed:||%1"),
                                       failures_),
                         text(22, QStringLiteral("Clean up")), 48);
}

void ListActions::copyToClipboard() {
    QStringList names;
    for (const ListItemRef& item : selected())
        names << item.path;
    if (names.isEmpty())
        return;
    if (!prompts_.copyToClipboard(names))
        prompts_.message(host_.owner(), text(26, QStringLiteral("The files could not be copied to the clipboard.")),
                         text(27, QStringLiteral("Copy")), 48);
}

void ListActions::browseFolder() {
    const QList<ListItemRef> all = host_.items();
    const int row = host_.currentRow();
    if (row < 0 || row >= all.size())
        return;
    const QString& path = all[row].path;
    // Opens the folder of the current row's file, not of every selected one.
    prompts_.openFolder(FolderOf(path));
}

void ListActions::move(int step) {
    medialib::NFMediaLibrary* const lib = host_.library();
    if (HasMultipleSelection())
        return;
    const QList<ListItemRef> all = host_.items();
    const int row = host_.currentRow();
    if (row < 0 || row >= all.size())
        return;
    // Positions are 1-based. Example: row 2 moved down in a five-item list gives p = 3 and to = 4,
    // and then row 3 is selected. Row 0 moved up gives to = 0 and does nothing.
    const int p = row + 1, to = p + step;
    if (to < 1 || to > all.size())
        return;
    const QString key = host_.selectedNodeKey();
    if (!key.startsWith(QLatin1String("_mvf")))
        return;
    medialib::VirtualFolders* vf = lib->virtualFolders();
    // The folder id follows the four-character "_mvf" prefix of the node key.
    if (!vf || !vf->openByID(key.mid(4).toLongLong()) || !vf->setFileIndex(all[row].id, to))
        return;
    host_.refill(0);
    host_.selectOnly(to - 1);
}

void ListActions::properties() {
    medialib::NFMediaLibrary* const lib = host_.library();
    // A single file opens the properties window; several get a summary of count, size and
    // duration.
    if (!HasMultipleSelection()) {
        const QList<ListItemRef> all = host_.items();
        const int row = host_.currentRow();
        if (row < 0 || row >= all.size())
            return;
        const ListItemRef item = all[row];
        const PropertiesOutcome outcome = prompts_.properties(host_.owner(), item.path);
        if (!outcome.tagsChanged)
            return;
        // An artist or album change can move the file to another node, so only then is the tree
        // rebuilt. Otherwise the list is only refilled.
        if (!outcome.artistChanged && !outcome.albumChanged) {
            host_.refill(0);
            return;
        }
        // Computed after the edit, so the node carries the new artist or album.
        const QString key = nodeOf(item.id);
        host_.rebuildTree(kLibrarySection, key);
        if (!key.isEmpty())
            host_.showNode(key);
        return;
    }
    propMForm form(host_.mui(), host_.owner());
    int n = 0;
    qint64 size = 0;
    double duration = 0;
    for (const ListItemRef& item : selected()) {
        ++n;
        size += lib->LibData(item.id, medialib::LIB_FILESIZE).toLongLong();
        duration += lib->LibData(item.id, medialib::LIB_DURATION).toDouble();
        const QString longPath = LongPath(item.path);
        form.flist()->addItem(longPath.isEmpty() ? item.path : longPath);
    }
    form.info(0)->setText(QString::number(n));
    QString sizeText = FormatSize(size, false);
    // Sizes of 1024 bytes and more also show the exact byte count, in the user's number format.
    if (size > 1023)
        sizeText += QStringLiteral(" (") + vb::formatInteger(size, true, vb::NumberFormat::user()) +
                    QStringLiteral(" bytes)");
    form.info(1)->setText(sizeText);
    form.info(2)->setText(FormatDuration(duration));
    prompts_.summary(form);
}

// ---- Send to ----

void ListActions::SendToFolder(const QString& subfolderText) {
    QString title = text(16, QStringLiteral("Select the target folder"));
    // A node's name becomes a folder of the user's: made safe the way renamed files are.
    QString subfolder = SafeNamePart(subfolderText.trimmed());
    // A name that cannot be used as a file name means no subfolder at all.
    if (!AcceptableFileName(subfolder))
        subfolder.clear();
    if (!subfolder.isEmpty()) {
        // Yes keeps the subfolder and changes the picker's title; No copies straight into the
        // picked folder.
        if (prompts_.ask(host_.owner(),
                         text(3, QStringLiteral("Do you want to copy the files into a new folder \"%1\"?"),
                              {subfolder}),
                         text(4, QStringLiteral("Send to Folder"))))
            title = text(5, QStringLiteral("Select the folder in which \"%1\" is made"), {subfolder});
        else
            subfolder.clear();
    }
    const QString picked = prompts_.browseFolder(host_.owner(), title);
    if (picked.isEmpty())
        return;
    QString folder = textpath::NormalizePath(picked, true);
    if (!subfolder.isEmpty()) {
        folder += subfolder + u'/';
        // mkdir may fail, or the folder may already exist; the isDirectory check below decides in
        // both cases.
        QDir().mkdir(folder);
    }
    if (!files::isDirectory(folder)) {
        prompts_.message(host_.owner(), text(6, QStringLiteral("The folder %1 could not be found."), {folder}),
                         text(7, QStringLiteral("File Copy")), 48);
        return;
    }
    fileCopyForm form(host_.mui(), prompts_.copyErrors, host_.owner());
    QStringList queued;
    for (const ListItemRef& item : selected()) {
        const QString longPath = LongPath(item.path);
        const QString source = longPath.isEmpty() ? item.path : longPath;
        const QString target = folder + FileNamePart(source);
        bool replace = false;
        // A target is taken when an earlier selected file will already be copied there, or when an
        // existing file there is not the source itself (their canonical paths differ).
        const bool taken = queued.contains(target) ||
                           (files::exists(target) && QFileInfo(target).canonicalFilePath() !=
                                                         QFileInfo(source).canonicalFilePath());
        if (taken) {
            const int answer = prompts_.askYesNoCancel(
                host_.owner(),
                text(7181, QStringLiteral("A file named \"%1\" is in %2 already. Do you want to replace it?"),
                     {FileNamePart(target), folder}),
                text(7182, QStringLiteral("Send to Folder")));
            // Cancel stops the whole send: runCopies is never reached, so nothing queued is
            // copied.
            if (answer == 2)
                return;
            if (answer == 1)
                continue;
            replace = true;
        }
        form.Add(source, target, replace);
        queued << target;
    }
    if (!queued.isEmpty())
        prompts_.runCopies(form);
}

void ListActions::mVFItem_Click(int index) {
    medialib::NFMediaLibrary* const lib = host_.library();
    if (index < 0 || index >= mVFItem_.size() || !lib)
        return;
    medialib::VirtualFolders* vf = lib->virtualFolders();
    // The placeholder entry has no data, so its id reads 0 and the click does nothing.
    const qint64 folder = mVFItem_[index]->data().toLongLong();
    if (!vf || folder <= 0)
        return;
    for (const ListItemRef& item : selected())
        vf->addFile(item.id, folder);
}

void ListActions::BuildVirtualFolderMenu() {
    // Everything but the placeholder goes, so each rebuild starts from one entry.
    while (mVFItem_.size() > 1) {
        QAction* a = mVFItem_.takeLast();
        sendTo_->removeAction(a);
        delete a;
    }
    medialib::NFMediaLibrary* const lib = host_.library();
    medialib::VirtualFolders* vf = lib ? lib->virtualFolders() : nullptr;
    const int count = vf ? vf->folderCount() : 0;
    // With folders hidden in the settings, or none present, the separator and the placeholder are
    // hidden too.
    if (!settings_.ShowVFolders || count <= 0) {
        blkVFItem_->setVisible(false);
        mVFItem_[0]->setVisible(false);
        return;
    }
    blkVFItem_->setVisible(true);
    for (int i = 0; i < count; ++i) {
        QAction* a = mVFItem_.value(i);
        if (!a) {
            a = sendTo_->addAction(QString());
            a->setObjectName(QStringLiteral("mVFItem(%1)").arg(i));
            connect(a, &QAction::triggered, this, [this, i] { mVFItem_Click(i); });
            mVFItem_ << a;
        }
        // Folder numbers start at 1 while menu indexes start at 0.
        a->setText(vf->folderName(i + 1));
        a->setData(vf->folderID(i + 1));
        a->setVisible(true);
    }
}

// ---- Selected Items ----

void ListActions::smList2_Click(int index) {
    if (!host_.library() || host_.items().isEmpty())
        return;
    switch (index) {
    case 0:
    case 1:
    // Entries 0, 1 and 2 set the artist, album and year.
    case 2: setField(index); break;
    case 3: setGenre(); break;
    case 4: numberTracks(); break;
    case 6: tagsFromCdDatabase(); break;
    case 8: renameByPattern(); break;
    default: break;
    }
}

void ListActions::setField(int index) {
    medialib::NFMediaLibrary* const lib = host_.library();
    const medialib::LIB_FIELD fields[3] = {medialib::LIB_ARTIST, medialib::LIB_ALBUM, medialib::LIB_YEAR};
    const medialib::ID3TAG_ID tags[3] = {medialib::TAG_ARTIST, medialib::TAG_ALBUM, medialib::TAG_YEAR};
    QStringList offered;
    // The offered values come from every item in the list, not just the selected ones; they are
    // trimmed, empty values are skipped and repeats are dropped.
    for (const ListItemRef& item : host_.items()) {
        const QString v = lib->LibData(item.id, fields[index]).toString().trimmed();
        if (!v.isEmpty() && !offered.contains(v))
            offered << v;
    }
    const std::optional<QString> value = prompts_.pickValue(host_.owner(), offered);
    if (!value)
        return;
    const QString v = value->trimmed();
    QList<FileEdit> edits;
    for (const ListItemRef& item : selected())
        edits.append({{item.id, item.path}, {{tags[index], v}}, std::nullopt});
    // Only artist and album can move files to other tree nodes, so only those rebuild the tree.
    writeTags(edits, index < 2);
}

void ListActions::setGenre() {
    const std::optional<int> genre = prompts_.pickGenre(host_.owner());
    if (!genre)
        return;
    // The number and the name go together: the file's tag and the row name the same genre.
    QList<FileEdit> edits;
    for (const ListItemRef& item : selected())
        edits.append({{item.id, item.path}, {{medialib::TAG_GENRE, QString::number(*genre)}}, std::nullopt});
    writeTags(edits, false);
}

void ListActions::numberTracks() {
    QList<FileEdit> edits;
    int n = 1;
    for (const ListItemRef& item : selected())
        edits.append({{item.id, item.path}, {{medialib::TAG_TRACK, QString::number(n++)}}, std::nullopt});
    writeTags(edits, false);
}

QString ListActions::nodeOf(qint64 id) const {
    medialib::NFMediaLibrary* const lib = host_.library();
    const QString node = host_.selectedNodeKey();
    const QString artist = lib->LibData(id, medialib::LIB_ARTIST).toString();
    // An artist node's key is "_art" plus the artist. An album node's key is "_alb", the artist, a
    // NUL character and the album. Other nodes give an empty key.
    if (node.startsWith(QLatin1String("_art")))
        return QStringLiteral("_art") + artist;
    if (node.startsWith(QLatin1String("_alb")))
        return QStringLiteral("_alb") + artist + QChar(0) + lib->LibData(id, medialib::LIB_ALBUM).toString();
    return {};
}

void ListActions::writeTags(const QList<FileEdit>& edits, bool rebuildTree) {
    writer_->write(
        host_.library()->Database(), edits, TagEditTexts::of(host_.mui()), this,
        [this, rebuildTree, edits](const TagEditResult& result) {
            host_.refill(0);
            if (rebuildTree) {
                // The tree follows the files: the node of the first one written and stored, so an
                // artist or album renamed while shown is shown under its new name.
                const auto stored = [&result](const QString& path) {
                    const auto named = [&path](const medialib::UnwrittenFile& f) { return f.path == path; };
                    // A file counts as stored when it appears neither among the unwritten files
                    // nor among the rows left behind.
                    return std::none_of(result.unwritten.begin(), result.unwritten.end(), named) &&
                           std::none_of(result.rowsBehind.begin(), result.rowsBehind.end(), named);
                };
                const auto first = std::find_if(edits.begin(), edits.end(),
                                                [&](const FileEdit& e) { return stored(e.target.path); });
                host_.rebuildTree(kLibrarySection,
                                  first == edits.end() ? QString() : nodeOf(first->target.id));
            }
            // Shown only when the result has something to report; the tree and the list are
            // brought up to date first.
            if (const QString text = TagsReport(host_.mui(), result); !text.isEmpty())
                prompts_.message(host_.owner(), text, UnwrittenFiles::tagsTitle(host_.mui()), 48);
            Q_EMIT tagsWritten();
        });
}

void ListActions::tagsFromCdDatabase() {
    medialib::NFMediaLibrary* const lib = host_.library();
    const QList<ListItemRef> items = selected();
    // With four or more files the lookup runs without asking.
    if (items.size() < 4 &&
        !prompts_.ask(host_.owner(),
                      text(42, QStringLiteral("Fewer than four files are selected; a disc is hard to find from so "
                                              "few. Do you want to look them up anyway?")),
                      text(43, QStringLiteral("%1 Lookup"), {text(89, QStringLiteral("CD Database"))})))
        return;
    QList<qint64> durations;
    for (const ListItemRef& item : items)
        durations << lib->LibData(item.id, medialib::LIB_DURATION).toLongLong();
    const std::optional<CdDiscInfo> disc = prompts_.cddbLookup(host_.owner(), durations);
    if (!disc)
        return;
    // When the description gives 255, the category is tried instead.
    int genre = clsMetaEdit::genreID(disc->genreDesc);
    if (genre == 255)
        genre = clsMetaEdit::genreID(disc->category);
    QList<FileEdit> edits;
    int t = 1;
    // Files are matched to tracks in selection order, and files beyond the disc's track count are
    // left alone. Example: 12 files and a 10-track disc leave the last two untouched.
    for (const ListItemRef& item : items) {
        if (t > disc->tracks.size())
            break;
        edits.append({{item.id, item.path},
                      {{medialib::TAG_TRACK, QString::number(t)},
                       {medialib::TAG_TITLE, disc->tracks[t - 1]},
                       {medialib::TAG_ARTIST, disc->artist},
                       {medialib::TAG_ALBUM, disc->album},
                       {medialib::TAG_YEAR, disc->year},
                       {medialib::TAG_GENRE, QString::number(genre)},
                       {medialib::TAG_GENRESTRING, clsMetaEdit::genreString(genre)}},
                      std::nullopt,
                      true});
        ++t;
    }
    writeTags(edits, true);
}

void ListActions::renameByPattern() {
    medialib::NFMediaLibrary* const lib = host_.library();
    const std::optional<QString> pattern = prompts_.pickPattern(host_.owner());
    if (!pattern)
        return;
    QStringList failures;
    QList<FileRename> renames;
    for (const ListItemRef& item : selected()) {
        const medialib::NF_AUDIOITEM record = lib->Item(item.id);
        // A selected item that has no library record is skipped without a report.
        if (record.Lib_.ID == 0)
            continue;
        const QString oldPath = record.File_.Path;
        const QString name = PatternFileName(*pattern, record);
        if (name.isEmpty()) {
            failures << oldPath + QStringLiteral(": ") + text(7187, QStringLiteral("no usable file name"));
            continue;
        }
        const QString newPath = FolderOf(oldPath) + name;
        // A file whose name already fits the pattern is not renamed.
        if (newPath != oldPath)
            renames.append({item.id, oldPath, newPath});
    }
    // Made here, on the calling thread, from the language texts, and captured into the work by
    // value.
    const QString sameName = text(7188, QStringLiteral("another library entry has the new name"));
    writer_->run(
        lib->Database(),
        [renames, texts = TagEditTexts::of(host_.mui()), sameName] {
            return renameFiles(renames, texts, sameName);
        },
        this,
        [this, failures](const TagEditResult& result) {
            // Replaces the previous report: the names that failed before any file was touched,
            // followed by each file the rename kept.
            failures_ = failures;
            for (const medialib::UnwrittenFile& f : result.unwritten)
                failures_ << f.path + QStringLiteral(": ") + UnwrittenFiles::reasonText(host_.mui(), f.reason);
            host_.refill(0);
            if (!failures_.isEmpty())
                prompts_.message(
                    host_.owner(),
                    FailureReport(host_.mui(), 7113,
                                  QStringLiteral("Some of the selected files could not be renamed:||%1"),
                                  failures_),
                    text(7114, QStringLiteral("Rename files")), 48);
            Q_EMIT filesRenamed();
        });
}

} // namespace tn::desktop
