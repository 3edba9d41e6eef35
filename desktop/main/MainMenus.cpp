// The main window's menu and toolbar commands: files, view, library, help and the language switch.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/libdialogs/ListTreeConfig.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AboutForm.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ConfigForm.h"
#include "medialib/library/FolderIndex.h"
#include "medialib/root/NFMediaLibrary.h"
#include "microplayer/uPlayer.h"
#include "platform/db/Database.h"
#include "platform/files/Journals.h"
#include "shared/lang/MUI.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "utility/controls/OvButton.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTreeWidget>
#include <QUrl>

namespace tn::desktop {

void mainForm::toolbarBut_Click(int index) {
    switch (index) {
    case Toolbar::EditMediaFolders:
        smLibrary_Click(LibraryMenu::EditMediaFolders);
        break;
    case Toolbar::RefreshContents:
        smLibrary_Click(LibraryMenu::RefreshContents);
        break;
    case Toolbar::MicroPlayer:
        smView_Click(ViewMenu::MicroPlayer);
        break;
    case Toolbar::ListColumns:
        smView_Click(ViewMenu::ListColumns);
        break;
    case Toolbar::Preferences:
        smFile_Click(FileMenu::Preferences);
        break;
    case Toolbar::SystemInformation:
        mmHelp_Click(HelpMenu::SystemInformation);
        break;
    case Toolbar::About:
        mmHelp_Click(HelpMenu::About);
        break;
    case Toolbar::ManageServer:
        smFile_Click(FileMenu::ManageServer);
        break;
    default: break;
    }
}

bool mainForm::openDocument(const QString& path, const QString& what, const QString& title) {
    if (!shared::FileExists(path)) {
        prompts_.message(this, mui_->Text(44, {what}), title, 48);
        return false;
    }
    if (QFileInfo(path).isExecutable() && !path.endsWith(QStringLiteral(".htm")))
        return QProcess::startDetached(path, {});
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void mainForm::smFile_Click(int index) {
    if (index == FileMenu::Preferences) {
        configForm form(appSettings(), mui_.get(), this);
        form.exec();
        if (form.LogoChanged) {
            applyListLogo();
            FillFileList({QStringLiteral("$LastQuery$"), {}, LK_NONE});
        }
    } else if (index == FileMenu::ManageServer) {
        if (!openDocument(serverUtilityPath_, mui_->Text(36), QStringLiteral("Missing resource"))) {
            smFile_[FileMenu::ManageServer]->setEnabled(false);
            toolbarBut_[Toolbar::ManageServer]->setEnabled(false);
        }
    } else if (index == FileMenu::Exit) {
        close();
    }
}

void mainForm::applyListLogo() {
    const QPixmap logo = appSettings().ShowLogo ? FadedLogo() : QPixmap();
    SetListLogo(llist_, logo);
    SetListLogo(acdFrame_->tlist(), logo);
}

void mainForm::smLang_Click(int index) {
    QAction* clicked = smLang_.value(index);
    if (!clicked)
        return;
    const int lcid = clicked->data().toString().toInt();
    if (lcid == mui_->LCID()) {
        clicked->setChecked(true);
        return;
    }
    for (QAction* a : smLang_)
        a->setChecked(a == clicked);
    mui_->setLCID(lcid);
    mui_->SetFormLang(this);
    loadTexts();
    WriteAppSetting(QStringLiteral("Misc\\LCID"), QString::number(mui_->LCID()));
    SetupListColumns();
    BuildLibraryTree(TS_ALL);
}

void mainForm::smView_Click(int index) {
    AppSettings& s = appSettings();
    if (index == ViewMenu::Filters || index == ViewMenu::Rating || index == ViewMenu::VirtualFolders) {
        bool& on = index == ViewMenu::Filters  ? s.ShowFilters
                   : index == ViewMenu::Rating ? s.ShowRatings
                                               : s.ShowVFolders;
        const QString key = index == ViewMenu::Filters  ? QStringLiteral("_fil")
                            : index == ViewMenu::Rating ? QStringLiteral("_rat")
                                                        : QStringLiteral("_mfr");
        if (on) {
            on = false;
            smView_[index]->setChecked(false);
            if (QTreeWidgetItem* node = nodeByKey(key))
                removeNode(node);
        } else {
            on = true;
            smView_[index]->setChecked(true);
            BuildLibraryTree(TS_ALL);
        }
    } else if (index == ViewMenu::MicroPlayer) {
        const bool show = microPlayer_->isHidden();
        microPlayer_->setVisible(show);
        s.MPVisible = show;
        mmPic_Resize();
    } else if (index == ViewMenu::ListColumns) {
        listTreeConfig config(s, mui_.get(), this);
        config.setSelectionType(listTreeConfig::ListColumns);
        config.exec();
        if (config.DialogResult == 1) {
            SetupListColumns();
            FillFileList({QStringLiteral("$LastQuery$"), {}, LK_NONE});
        }
    } else if (index == ViewMenu::ToolBar) {
        ShowToolbar(!IsToolbarVisible());
    } else if (index == ViewMenu::Library) {
        smView_[ViewMenu::Library]->setChecked(true);
    }
}

void mainForm::smLibrary_Click(int index) {
    if (index == LibraryMenu::RefreshContents) {
        RefreshLibraryContents(false);
    } else if (index == LibraryMenu::EditMediaFolders) {
        if (engine_->EditMediaFolders(this))
            mediaLib_->Refresh();
    } else if (index == LibraryMenu::CleanUp) {
        cleanUp();
    }
}

void mainForm::cleanUp() {
    // Never while a refresh writes the library.
    if (mediaLib_->Busy() || engine_->Busy()) {
        prompts_.message(this, mui_->Text(7101), mui_->Text(22), 48);
        return;
    }
    // The journals of edits cut short whose files are at their names are settled; each other one, and each
    // file refused for a mark no journal takes off, goes only once the user, told which file it guards, says
    // so: each on its own question, whatever is then asked of the library.
    for (const files::KeptJournal& k : files::settleJournals()) {
        const QString made = QLocale().toString(k.made, QLocale::ShortFormat);
        const QString kb = QLocale().toString((k.neither + 1023) / 1024);
        // A file holding pieces neither old nor new, or a copy that may be torn, gets its old bytes back only
        // on the user's word; a put-back that failed says why, and asks nothing more of it.
        if (k.canPutBack) {
            const QString question = !k.copyOf.isEmpty() ? mui_->Text(7134).arg(k.file, k.copyOf, kb, k.why)
                                                         : mui_->Text(7133).arg(k.file, k.why, kb);
            if (prompts_.ask(this, question, mui_->Text(22))) {
                const files::EditResult put = files::putBack(k);
                if (!put)
                    prompts_.message(this, mui_->Text(7135).arg(k.file, put.reason), mui_->Text(22), 48);
                continue;
            }
            // A copy is only offered: its journal comes on its own.
            if (!k.copyOf.isEmpty())
                continue;
        }
        // One whose head could not be read tells no sizes; a file whose journal is gone has none.
        const QString size = QLocale().toString(k.oldSize);
        const QString text = k.repairGone    ? mui_->Text(7131).arg(k.file, k.why)
                             : k.oldSize < 0 ? mui_->Text(7130).arg(k.file, made, k.why)
                             : k.canPutBack  ? mui_->Text(7136).arg(k.file, size, made, k.why)
                                             : mui_->Text(7110).arg(k.file, size, made, k.why);
        if (prompts_.ask(this, text, mui_->Text(22)))
            files::removeJournal(k.journal);
    }
    const int option =
        prompts_.choose(this, mui_->Text(22), {mui_->Text(37), mui_->Text(38), mui_->Text(39)});
    if (option < 0)
        return;
    db::Database* db = mediaLib_->DBConnection();
    bool done = false;
    if (db) {
        // One transaction: a half-emptied library is never left behind.
        auto tx = db->begin();
        if (tx.ok()) {
            db->run(QStringLiteral("DELETE FROM VFFILES"));
            db->run(QStringLiteral("DELETE FROM FILES"));
            // The folders' dates describe files no longer in the library: kept, the next refresh would find
            // nothing changed and leave the library empty.
            if (option == 0) {
                medialib::forgetFolderDates(*db);
            } else {
                db->run(QStringLiteral("DELETE FROM MMFOLDERS"));
                db->run(QStringLiteral("DELETE FROM MMFINDEX"));
            }
            if (option == 2) {
                db->run(QStringLiteral("DELETE FROM VFOLDERS"));
                db->run(QStringLiteral("DELETE FROM MFILTERS"));
                db->run(QStringLiteral("DELETE FROM SOUNDEX"));
            }
            done = !tx->commit().isError() && option >= 1;
        }
    }
    if (option >= 1 && mediaLib_->mediaFolders())
        mediaLib_->mediaFolders()->refresh();
    if (mediaLib_->virtualFolders())
        mediaLib_->virtualFolders()->refresh();
    firstRun_ = false;
    BuildLibraryTree(TS_ALL);
    // The list still shows rows that are gone.
    FillFileList({QStringLiteral("$LastQuery$"), {}, LK_NONE});
    if (done && engine_->HasWizard() && prompts_.ask(this, mui_->Text(40), mui_->Text(41)))
        engine_->RunFirstRunWizard(this);
}

void mainForm::mmHelp_Click(int index) {
    if (index == HelpMenu::CheckForUpdates) {
        engine_->CheckForUpdates(false);
    } else if (index == HelpMenu::SystemInformation) {
        engine_->ShowSystemCheck(this);
    } else if (index == HelpMenu::ServerHelp) {
        if (!openDocument(serverHelpPath_, QStringLiteral("Server help documentation"),
                          QStringLiteral("Missing resource")))
            mmHelp_[HelpMenu::ServerHelp]->setEnabled(false);
    } else if (index == HelpMenu::About) {
        aboutForm form(mui_.get(), this);
        form.exec();
    }
}

} // namespace tn::desktop
