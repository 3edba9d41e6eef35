// The main window's start-up and shutdown, and the library and engine news.
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/PopMsg.h"
#include "desktop/services/ProgramPaths.h"
#include "desktop/services/SplashForm.h"
#include "desktop/services/WindowServices.h"
#include "medialib/root/NFMediaLibrary.h"
#include "microplayer/uPlayer.h"
#include "platform/files/Journals.h"
#include "platform/places/Places.h"
#include "shared/lang/MUI.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "shared/registry/RegistryModule.h"
#include "utility/cdaudio/CdWatcher.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/Twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

namespace tn::desktop {

namespace {
// The clock starts on the first call, so every value is milliseconds since then; only differences
// between two calls mean anything, as in the splash's minimum time.
qint64 nowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}
// The start-up runs steps 0 to 11. runNextStep stops once nextStep_ reaches this count, and it
// computes the splash wait when nextStep_ equals this count minus one.
constexpr int kSteps = 12;
} // namespace

// Installs a handler with places that shows each folder refusal reason in a modal critical box. A
// refusal raised where no box may be shown is dropped without any message.
void ShowFolderRefusalsInABox() {
    places::setRefusalNotice([](const QString& reason) {
        // Only where windows can show, and on the thread that shows them.
        const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // qobject_cast gives null when the running instance is only a QCoreApplication, where no
        // widget can exist.
        if (!app || QThread::currentThread() != app->thread())
            return;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tunaro"), reason, QMessageBox::Ok);
        box.exec();
    });
}

// Fills texts_, which the tree sections and the status descriptions read. Four section names are
// taken from the View menu's action texts, so SetFormLang must already have run for the current
// language. The loop fills rating[0] with Text(14) and rating[5] with Text(9).
void mainForm::loadTexts() {
    texts_.unknown = mui_->Text(141);
    texts_.library = smView_[ViewMenu::Library]->text();
    texts_.filters = smView_[ViewMenu::Filters]->text();
    texts_.ratings = smView_[ViewMenu::Rating]->text();
    texts_.vfolders = smView_[ViewMenu::VirtualFolders]->text();
    texts_.mostPlayed = mui_->Text(8);
    for (int n = 0; n <= 5; ++n)
        texts_.rating[n] = mui_->Text(14 - n);
    texts_.audioCds = mui_->Text(15);
}

// Does nothing when no splash exists, because ShowLoadWindow is off or the splash has already been
// deleted. A null text leaves the label unchanged, so splash(55) only moves the bar. An empty but
// non-null text would clear the label.
void mainForm::splash(int percent, const QString& text) {
    if (!splash_)
        return;
    splash_->setPB(percent);
    if (!text.isNull())
        splash_->act()->setText(text);
}

void mainForm::StartUp() {
    // Before the first setting is read (a missing one is written with its default).
    places::judgeOwnFolders();
    // What a killed conversion or rip left.
    SweepWorkFolders();
    // The chain starts at step 0. The zero-delay timer lets StartUp return before the first step
    // runs in the event loop.
    nextStep_ = 0;
    QTimer::singleShot(0, this, [this] { debugRun_ ? runSystemCheckOnly() : runNextStep(); });
}

void mainForm::runSystemCheckOnly() {
    // "/debug": the system check in place of the window, then the program ends; it needs only the texts.
    if (loadLanguage())
        engine_->ShowSystemCheck(nullptr);
    // startedUp(false) is emitted whether or not the language loaded, so the debug run always ends
    // here.
    Q_EMIT startedUp(false);
}

// Each call replaces mui_ with a new clsMUI, so any language state from an earlier call is
// dropped.
bool mainForm::loadLanguage() {
    AppInfo& info = appInfo();
    mui_ = std::make_unique<lang::clsMUI>();
    mui_->setLangFolder(places::resourceDir() + QStringLiteral("/Lang/"));
    // A language value left directly under the product key moves to Misc\LCID.
    const QString old = ReadAppSetting(QStringLiteral("LCID"), {});
    if (!old.isEmpty()) {
        shared::DeleteRegValue(shared::HKEY_CURRENT_USER, QStringLiteral("Software\\Ovadel\\Tunaro"),
                               QStringLiteral("LCID"));
        WriteAppSetting(QStringLiteral("Misc\\LCID"), old);
    }
    // A missing or non-numeric value asks for id 0. setLCID then decides which language to use.
    bool numeric = false;
    const int wanted = ReadAppSetting(QStringLiteral("Misc\\LCID"), {}).trimmed().toInt(&numeric);
    mui_->setLCID(numeric ? wanted : 0);
    // An id still 0 after setLCID means no language could be loaded. Nothing else can be shown
    // without texts, so start-up stops.
    if (mui_->LCID() == 0) {
        prompts_.message(nullptr,
                         QStringLiteral("Language file(s) not found. Install or update this application to fix "
                                        "this issue."),
                         info.ProductName + u' ' + info.AppVersion, 16);
        return false;
    }
    // When setLCID settled on an id other than the one asked for, that id is stored. For example,
    // nothing stored asks for 0, and whatever language results is written, so the next start reads
    // it directly.
    if (mui_->LCID() != (numeric ? wanted : 0))
        WriteAppSetting(QStringLiteral("Misc\\LCID"), QString::number(mui_->LCID()));
    return true;
}

// Runs one step per call and schedules the next step with a timer, so the event loop runs between
// steps and the splash can repaint. A Shutdown that happens during start-up ends the chain here.
void mainForm::runNextStep() {
    if (shutDown_)
        return;
    const int index = nextStep_++;
    // A failing step removes the splash and reports a failed start. No further step is scheduled.
    if (!step(index)) {
        if (splash_)
            delete splash_.data();
        Q_EMIT startedUp(false);
        return;
    }
    // started_ is set only after the last step succeeds. Until then closeEvent closes without
    // asking, and Shutdown saves no settings.
    if (nextStep_ >= kSteps) {
        started_ = true;
        Q_EMIT startedUp(true);
        return;
    }
    // The splash stays at least one second; the last step waits out what is left of it.
    int delay = 0;
    // After step 10 has run, nextStep_ is 11, so the wait falls just before step 11 removes the
    // splash. For example, a splash shown at 200 ms with the clock now at 850 ms waits 350 ms; a
    // splash shown more than a second ago waits 0.
    if (nextStep_ == kSteps - 1 && splash_)
        delay = int(qMax<qint64>(0, 1000 - (nowMs() - splashShownMs_)));
    QTimer::singleShot(delay, this, [this] { runNextStep(); });
}

// One step of the start-up; false ends the program.
bool mainForm::step(int index) {
    AppSettings& s = appSettings();
    switch (index) {
    // The order matters: the language must load before the language menu and the window texts are
    // built, and LoadAppSettings must run before ShowLoadWindow is read.
    case 0: {
        AppInfo& info = appInfo();
        info.ProductName = QStringLiteral("Tunaro");
        info.IsBetaBuild = true;
        serverUtilityPath_ = ProgramFolder() + QStringLiteral("tnsrvcfg");
        serverHelpPath_ = places::resourceDir() + QStringLiteral("/Help/srvhelp.htm");
        if (!loadLanguage())
            return false;
        // Each available language gets a checkable action. The action stores the language id as
        // text, which smLang_Click reads back through toString().toInt(). Its position i in
        // smLang_ is the index the handler receives.
        for (int i = 0; i < mui_->AvailableLangCount(); ++i) {
            QAction* a = langMenu_->addAction(mui_->AvailableLangName(i));
            a->setObjectName(QStringLiteral("smLang(%1)").arg(i));
            a->setData(QString::number(mui_->AvailableLCID(i)));
            a->setCheckable(true);
            a->setChecked(mui_->AvailableLCID(i) == mui_->LCID());
            connect(a, &QAction::triggered, this, [this, i] { smLang_Click(i); });
            smLang_.append(a);
        }
        mui_->SetFormLang(this);
        loadTexts();
        const QStringList version = info.AppVersion.split(u'.');
        // The title uses only the first two parts of the version; for example, "3.1.7" shows
        // "3.1". A missing part comes out as an empty string through value().
        setWindowTitle(info.ProductName + u' ' + version.value(0) + u'.' + version.value(1));
        LoadAppSettings(s);
        if (s.ShowLoadWindow) {
            // The main window is hidden while the splash shows. splashShownMs_ marks the start of
            // the splash's minimum time.
            splash_ = new frmSplash(mui_.get());
            splash(0, QStringLiteral("Starting up"));
            splash_->show();
            hide();
            splashShownMs_ = nowMs();
        }
        return true;
    }
    case 1: {
        bool firstRun = false;
        // DatabasePath also reports whether this is the first run. That flag is kept only once the
        // library opened.
        const QString path = DatabasePath(&firstRun);
        mediaLib_ = std::make_unique<medialib::NFMediaLibrary>();
        mediaLib_->setDatabase(path);
        if (!mediaLib_->Ready()) {
            prompts_.message(nullptr, mui_->Text(1), mui_->Text(2), 16);
            return false;
        }
        firstRun_ = firstRun;
        splash(5);
        return true;
    }
    case 2: {
        // The database is defragmented at most once per calendar day. A stored time that is
        // missing or does not parse as "yyyy-MM-dd HH:mm:ss" is invalid, so the defragmentation
        // runs.
        if (s.DefragDatabaseOnLoad) {
            const QDateTime last = QDateTime::fromString(
                ReadAppSetting(QStringLiteral("Misc\\LastDBDefrag"), {}), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!last.isValid() || last.date() != QDate::currentDate()) {
                splash(5, QStringLiteral("Defragmenting database"));
                mediaLib_->DefragDatabase();
                WriteAppSetting(QStringLiteral("Misc\\LastDBDefrag"),
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                // Ready is checked again because the library must still be usable after the
                // defragmentation. If it is not, start-up stops as it does in step 1.
                if (!mediaLib_->Ready()) {
                    prompts_.message(nullptr, mui_->Text(1), mui_->Text(2), 16);
                    return false;
                }
            }
        }
        splash(15);
        return true;
    }
    case 3: {
        // popMsg_ owns the service that setPopMsgService registers. Shutdown unregisters it before
        // releasing it.
        popMsg_ = std::make_unique<popMsgClass>(mui_.get());
        setPopMsgService(popMsg_.get());
        splash(20);
        connect(mediaLib_.get(), &medialib::NFMediaLibrary::RefreshComplete, this,
                [this](qint32 a, qint32 b, qint32 c, qint32 d) { indexCompleted(a, b, c, d, false); });
        // With a direct connection the handler runs at once in the thread that emits the signal.
        // The float percentage is rounded, and the qint16 reference argument is ignored.
        connect(mediaLib_.get(), &medialib::NFMediaLibrary::RefreshProgress, this,
                [this](float p, qint16&) { progress(qRound(p)); }, Qt::DirectConnection);
        connect(mediaLib_.get(), &medialib::NFMediaLibrary::StatusUpdate, this,
                [this](int, const QString& d) { stateText(d); });
        splash(30);
        return true;
    }
    case 4:
        splash(40, mui_->Text(68));
        splash(50, mui_->Text(69));
        // Server entries whose file is absent are hidden from the start. openDocument later
        // disables, rather than hides, an entry whose file has gone since start-up.
        if (!shared::FileExists(serverUtilityPath_)) {
            toolbarBut_[Toolbar::ManageServer]->hide();
            smFile_[FileMenu::ServerSeparator]->setVisible(false);
            smFile_[FileMenu::ManageServer]->setVisible(false);
        }
        if (!shared::FileExists(serverHelpPath_)) {
            mmHelp_[HelpMenu::ServerSeparator]->setVisible(false);
            mmHelp_[HelpMenu::ServerHelp]->setVisible(false);
        }
        // The system check, the update check and the folder editor come with the engine's client.
        mmHelp_[HelpMenu::CheckForUpdates]->setEnabled(engine_->HasUpdateCheck());
        mmHelp_[HelpMenu::SystemInformation]->setEnabled(engine_->HasSystemCheck());
        toolbarBut_[Toolbar::SystemInformation]->setEnabled(engine_->HasSystemCheck());
        smLibrary_[LibraryMenu::EditMediaFolders]->setEnabled(engine_->HasFolderEditor());
        toolbarBut_[Toolbar::EditMediaFolders]->setEnabled(engine_->HasFolderEditor());
        acdFrame_->setLanguage(mui_.get());
        mediaLib_->Id3()->fillGenreList(acdFrame_->genreList(), true);
        return true;
    // layoutLocked_ is held over the resize, the maximize and the toolbar change. Form_Resize and
    // mmPic_Resize then run once, explicitly, after it is cleared.
    case 5:
        microPlayer_->setVisible(s.MPVisible);
        mainPBar_->setValue(0);
        splash(55);
        // The tree takes its stored width. The divider is placed at the tree's right edge, and the
        // list is placed at the divider's right edge.
        mmPic_->resize(controls::px(s.TreeWidth), mmPic_->height());
        divLabel_->move(mmPic_->x() + mmPic_->width(), divLabel_->y());
        llist_->move(divLabel_->x() + divLabel_->width(), llist_->y());
        layoutLocked_ = true;
        resize(controls::px(s.MainWidth), controls::px(s.MainHeight));
        // Any nonzero stored state opens the window maximized.
        if (s.MainWindowState != 0)
            setWindowState(Qt::WindowMaximized);
        ShowToolbar(s.ShowToolBar);
        layoutLocked_ = false;
        Form_Resize();
        mmPic_Resize();
        splash(60);
        return true;
    case 6:
        // The Library entry stays checked and disabled, because the library section cannot be
        // hidden. smView_Click only checks it again.
        smView_[ViewMenu::Library]->setChecked(true);
        smView_[ViewMenu::Library]->setEnabled(false);
        smView_[ViewMenu::Filters]->setChecked(s.ShowFilters);
        smView_[ViewMenu::Rating]->setChecked(s.ShowRatings);
        smView_[ViewMenu::VirtualFolders]->setChecked(s.ShowVFolders);
        smView_[ViewMenu::MicroPlayer]->setChecked(s.MPVisible);
        SetupListColumns();
        applyListLogo();
        splash(70);
        return true;
    case 7:
        splash(80, mui_->Text(70));
        cdSniff_ = std::make_unique<utility::CdWatcher>();
        connect(cdSniff_.get(), &utility::CdWatcher::AudioCdIN, this, &mainForm::CDSniff_AudioCdIN);
        connect(cdSniff_.get(), &utility::CdWatcher::AudioCdOUT, this, &mainForm::CDSniff_AudioCdOUT);
        connect(cdSniff_.get(), &utility::CdWatcher::ImageUnreadable, this, &mainForm::CDSniff_ImageUnreadable);
        acdFrame_->setWatcher(cdSniff_.get());
        // In developer mode the watcher is created and connected but never started, so no CD
        // events arrive.
        if (!devMode_)
            cdSniff_->StartWatching(qint64(winId()));
        splash(90);
        return true;
    case 8:
        // This is the first full build, made once the library, the texts, the column setup and the
        // view settings are all in place.
        BuildLibraryTree(TS_ALL);
        return true;
    case 9:
        // The engine's signals are connected before its completion events are enabled and it
        // connects, so the handlers exist before any event can be sent.
        connect(engine_, &DeskEngine::IndexCompleted, this,
                [this](qint32 a, qint32 b, qint32 c, qint32 d) { indexCompleted(a, b, c, d, true); });
        connect(engine_, &DeskEngine::IndexProgressChanged, this, [this](qint16 p) { progress(p); });
        connect(engine_, &DeskEngine::IndexStateChanged, this, [this](qint16, const QString& m) { stateText(m); });
        connect(engine_, &DeskEngine::UpdateAvailable, this,
                [this](const QString& version, const QString& date, const QString& title, const QString& body) {
                    QString message = mui_->Text(75, {appInfo().ProductName, QStringLiteral("tunaro.example.org"),
                                                      version, date});
                    // Extra text follows a blank line, and a title line appears only when a body
                    // is present. An empty body leaves the message with only the Text(75) line.
                    if (!body.isEmpty()) {
                        message += QStringLiteral("\r\n\r\n");
                        if (!title.isEmpty())
                            message += title + QStringLiteral("\r\n");
                        message += body;
                    }
                    ShowPopMessage(message, PopInformation, mui_->Text(76), 20);
                });
        // A failed check shows the engine's reason. Otherwise the "none available" text names the
        // product.
        connect(engine_, &DeskEngine::UpdateUnAvailable, this, [this](bool failed, const QString& reason) {
            if (failed)
                ShowPopMessage(reason, PopInformation, mui_->Text(80), 15);
            else
                ShowPopMessage(mui_->Text(78, {appInfo().ProductName}), PopInformation, mui_->Text(79), 15);
        });
        engine_->setCompletedEventsEnabled(true);
        engine_->Connect();
        return true;
    case 10:
        return true; // the splash's remaining time passes before this step
    case 11:
        // The splash is removed and the window shown. Hooking the main window is skipped in
        // developer mode.
        if (splash_)
            delete splash_.data();
        show();
        if (!devMode_)
            HookMainWindow(this);
        if (devMode_)
            ShowPopMessage(QStringLiteral("Running on DEVELOPER MODE!"), PopInformation, QStringLiteral("Warning"), 10);
        return true;
    }
    return true;
}

void mainForm::closeEvent(QCloseEvent* event) {
    // A window that has not finished starting, or one Shutdown is closing, closes without asking.
    // Shutdown's own close() comes back here after shutDown_ is set.
    if (shutDown_ || !started_) {
        event->accept();
        return;
    }
    if (!prompts_.ask(this, mui_->Text(146), mui_->Text(147))) {
        event->ignore();
        return;
    }
    Shutdown();
    event->accept();
}

void mainForm::Shutdown() {
    // shutDown_ makes a second call a no-op. It also stops a start-up chain that is still running.
    if (shutDown_)
        return;
    shutDown_ = true;
    AppSettings& s = appSettings();
    UnhookMainWindow();
    // A farewell splash replaces the window. Its bar steps down from 100 to 15 as each stage ends.
    if (s.ShowLoadWindow && mui_) {
        splash_ = new frmSplash(mui_.get());
        splash(100, mui_->Text(71));
        splash_->show();
        hide();
        splash(80, mui_->Text(72));
    }
    // The watcher is detached from the CD panel before it is destroyed, so the panel keeps no
    // pointer to it.
    if (cdSniff_) {
        cdSniff_->StopWatching();
        acdFrame_->setWatcher(nullptr);
        cdSniff_.reset();
    }
    if (mediaLib_ && mediaLib_->Busy())
        mediaLib_->StopRefresh();
    if (mui_)
        splash(70, mui_->Text(73));
    // Only a complete start saves columns and settings. A start that stopped early leaves the
    // stored settings as they were read.
    if (started_) {
        StoreColumnWidths();
        SaveAppSettings(s);
    }
    if (mui_)
        splash(60, mui_->Text(74));
    setPopMsgService(nullptr);
    popMsg_.reset();
    splash(45);
    // The library's signals are disconnected before the library is destroyed, so none of its
    // signals reaches the window during teardown.
    if (mediaLib_)
        disconnect(mediaLib_.get(), nullptr, this, nullptr);
    splash(30);
    mediaLib_.reset();
    splash(15);
    if (splash_)
        delete splash_.data();
    // close() re-enters closeEvent, which accepts because shutDown_ is now set.
    close();
}

// ---- library and engine news ----

void mainForm::indexCompleted(qint32 scanned, qint32 added, qint32 updated, qint32 removed, bool fromEngine) {
    // An engine completion turns off the progress and state events that AskEngineRefresh turned
    // on.
    if (fromEngine) {
        engine_->setProgressEventsEnabled(false);
        engine_->setStateEventsEnabled(false);
    }
    mainPBar_->setValue(0);
    // The tree build is deferred and merged with other requests, while the list is read again at
    // once.
    requestTreeBuild(TS_LIBRARY);
    // The list's rows hold what their files held before: read again (the tree's rebuild then shows the node it
    // selects, where that node still lists files).
    FillFileList({QStringLiteral("$LastQuery$"), {}, LK_NONE});
    bool show = appSettings().MsgLibRefreshResults;
    // A refresh of the library's own counts as asked. An engine refresh counts only when
    // AskEngineRefresh requested it. The engine's result box also needs that request, and the flag
    // is cleared for the next refresh.
    const bool asked = !fromEngine || refreshRequested_;
    if (fromEngine) {
        show = show && refreshRequested_;
        refreshRequested_ = false;
    }
    if (show)
        ShowPopMessage(mui_->Text(19, {scanned, added, updated, removed}), PopInformation, mui_->Text(20), 10);
    // Files the refresh found torn by an edit cut short and may not write are said where it was asked for.
    if (const QStringList named = files::namedByLastRefresh(); asked && !named.isEmpty())
        prompts_.message(this, mui_->Text(7137).arg(named.join(u'\n')), mui_->Text(20), 48);
    if (engine_->WizardOpen())
        engine_->WizardRefreshComplete();
}

void mainForm::progress(int percent) {
    // The bar is clamped to 0 through 100, while the wizard receives the unclamped value; for
    // example, 130 shows 100 on the bar.
    mainPBar_->setValue(qBound(0, percent, 100));
    if (engine_->WizardOpen())
        engine_->WizardProgress(percent);
}

void mainForm::stateText(const QString& message) {
    QString text = message;
    // "$123" becomes Text(123). A "$" followed by no number parses to 0 and shows Text(0).
    if (text.startsWith(u'$'))
        text = mui_->Text(text.mid(1).toInt());
    setStatus(1, text);
}

void mainForm::RefreshLibraryContents(bool forced) {
    if (!AskEngineRefresh(forced))
        prompts_.message(this, mui_->Text(652), mui_->Text(653), 48);
}

// Progress and state events are turned on before Start, so the refresh's first reports are not
// lost. When Start refuses, they are turned off again and false is returned.
bool mainForm::AskEngineRefresh(bool forced) {
    refreshRequested_ = true;
    mainPBar_->setValue(0);
    engine_->setProgressEventsEnabled(true);
    engine_->setStateEventsEnabled(true);
    if (engine_->Start(forced))
        return true;
    engine_->setStateEventsEnabled(false);
    engine_->setProgressEventsEnabled(false);
    return false;
}

} // namespace tn::desktop
