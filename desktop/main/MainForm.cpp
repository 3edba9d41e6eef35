/*
 * Builds the main window and keeps its layout: a toolbar strip on top, a left pane holding the
 * library tree, the micro player and the search box, a divider label that works as a splitter, the
 * file list with the CD panel laid over it, and five status panels. Resize events of the work area
 * and the left pane, caught by eventFilter, drive Form_Resize and mmPic_Resize, which also write
 * sizes into the settings once the window has started. The same filter handles the divider drag,
 * F5 in the tree and drops from the tree or the list onto tree nodes. Menus come from caption
 * lists whose positions are the indices their handlers receive.
 */
#include "desktop/main/MainForm.h"

#include "desktop/libdialogs/TagEdits.h"

#include "desktop/cdpanel/CdPanel.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/TreeIcons.h"
#include "desktop/services/AboutForm.h"
#include "desktop/services/AppInfo.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ConfigForm.h"
#include "desktop/services/OptionForms.h"
#include "desktop/services/PopMsg.h"
#include "desktop/services/ProgramPaths.h"
#include "desktop/services/SplashForm.h"
#include "desktop/services/WindowServices.h"
#include "medialib/root/NFMediaLibrary.h"
#include "microplayer/uPlayer.h"
#include "platform/db/Database.h"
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
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

namespace tn::desktop {

namespace {

using tn::controls::px;

// In-place editing: the typed text goes to the window, never straight into the node. The editor keeps the key
// of the node it was opened on: a click on another node ends the edit after that node became the current one.
class LabelDelegate : public QStyledItemDelegate {
public:
    // The form is both the delegate's Qt parent and the receiver of finished edits.
    LabelDelegate(mainForm* form) : QStyledItemDelegate(form), form_(form) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // The key is stored on the editor itself, so the edit applies to the node it began on even
        // after another node became current.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor)
            editor->setProperty(kEditedKey, index.data(kKeyRole));
        return editor;
    }
    // The model is never written; the rename goes to tv1_AfterLabelEdit on a zero timer, so it
    // runs after the editor has closed and the view has left its editing state.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            const QString text = line->text(), key = line->property(kEditedKey).toString();
            QTimer::singleShot(0, form_, [form = form_, key, text] { form->tv1_AfterLabelEdit(key, text); });
        }
    }

private:
    // Name of the dynamic property on the editor that holds the edited node's key.
    static constexpr const char* kEditedKey = "tnEditedNodeKey";
    mainForm* form_;
};

// The tree's node click follows the keyboard too: a key that moves the current node shows that node.
class LibraryTreeWidget : public QTreeWidget {
public:
    LibraryTreeWidget(mainForm* form, QWidget* parent) : QTreeWidget(parent), form_(form) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The current item is compared before and after the key, so only keys that move it count;
        // while an editor is open no node click is sent.
        QTreeWidgetItem* before = currentItem();
        QTreeWidget::keyPressEvent(event);
        if (currentItem() && currentItem() != before && state() != EditingState)
            form_->tv1_NodeClick(currentItem());
    }

private:
    mainForm* form_;
};

} // namespace

// The prompts the window uses by default: message boxes, yes/no questions, and a choice that gets
// the window's language texts when the owner is a mainForm and null otherwise.
MainFormPrompts BoxPrompts() {
    MainFormPrompts p;
    p.message = ShowMessageBox;
    p.ask = AskYesNo;
    p.choose = [](QWidget* owner, const QString& caption, const QStringList& options) {
        auto* form = qobject_cast<mainForm*>(owner);
        return ChooseOption(owner, form ? form->MUI() : nullptr, caption, options);
    };
    return p;
}

// Without an engine one is created; either way it is reparented to the window, which then owns it.
mainForm::mainForm(const QStringList& arguments, DeskEngine* engine, MainFormPrompts prompts)
    : arguments_(arguments), engine_(engine ? engine : new DeskEngine), prompts_(std::move(prompts)),
      tagWriter_(new TagWriter(this)) {
    engine_->setParent(this);
    setObjectName(QStringLiteral("mainForm"));
    // Both flags are substring tests on the joined, lower-cased arguments, so "/DEBUG" sets
    // debugRun_ as "/debug" does.
    const QString line = arguments_.join(u' ').toLower();
    devMode_ = line.contains(QStringLiteral("devmode"));
    debugRun_ = line.contains(QStringLiteral("/debug"));
    // windowBuilt_ turns on only after both builds, so eventFilter passes events through while
    // widgets are still being made; Form_Resize then lays them out once.
    buildWindow();
    buildMenus();
    windowBuilt_ = true;
    Form_Resize();
}

mainForm::~mainForm() {
    // Shutdown runs at most once: only after start, and not when it already ran.
    if (!shutDown_ && started_)
        Shutdown();
}

// ---- the window ----

void mainForm::buildWindow() {
    work_ = new QWidget(this);
    setCentralWidget(work_);
    work_->installEventFilter(this);

    toolbarBg_ = new controls::OvGradFrame(work_);
    toolbarBg_->setObjectName(QStringLiteral("toolbarBg"));
    toolbarBg_->setGeometry(0, 0, px(10530), px(540));
    // By Toolbar entry; the system check and the about box sit at the right end (see the resize below).
    const int lefts[Toolbar::Count] = {45, 615, 1305, 1980, 2535, 0, 0, 3210};
    const char* tips[Toolbar::Count] = {
        "Edit Media Folders", "Refresh Library Contents", "Show/Hide Microplayer", "Choose list columns",
        "Preferences",        "System Information",       "About Tunaro",          "Manage Tunaro Server"};
    for (int i = 0; i < Toolbar::Count; ++i) {
        auto* b = new controls::OvButton(toolbarBg_);
        b->setObjectName(QStringLiteral("toolbarBut(%1)").arg(i));
        b->setIndex(i);
        b->setToolTip(QString::fromLatin1(tips[i]));
        b->setPicture(ToolbarPicture(i));
        // Each button is 525 twips square, one pixel below the strip's top.
        b->setGeometry(px(lefts[i]), 1, px(525), px(525));
        connect(b, &controls::OvButton::Click, this, [this, i](int) { toolbarBut_Click(i); });
        toolbarBut_[i] = b;
    }
    connect(toolbarBg_, &controls::OvGradFrame::Resize, this, [this] {
        controls::OvButton* about = toolbarBut_[Toolbar::About];
        controls::OvButton* check = toolbarBut_[Toolbar::SystemInformation];
        // About keeps from the right edge the same margin the first button keeps from the left;
        // System Information sits 2 pixels to its left.
        about->move(toolbarBg_->width() - about->width() - toolbarBut_[Toolbar::EditMediaFolders]->x(), 1);
        check->move(about->x() - check->width() - 2, 1);
    });

    mmPic_ = new QWidget(work_);
    mmPic_->setObjectName(QStringLiteral("mmPic"));
    mmPic_->installEventFilter(this);
    tv1_ = new LibraryTreeWidget(this, mmPic_);
    tv1_->setObjectName(QStringLiteral("tv1"));
    tv1_->setHeaderHidden(true);
    // Only the platform's edit key opens the label editor; clicks never do.
    tv1_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    tv1_->setItemDelegate(new LabelDelegate(this));
    tv1_->setContextMenuPolicy(Qt::CustomContextMenu);
    tv1_->setDragDropMode(QAbstractItemView::DragDrop);
    tv1_->setUniformRowHeights(true);
    // The filters on the tree and its viewport see F5, mouse presses, moves and drag events before
    // the tree handles them.
    tv1_->installEventFilter(this);
    tv1_->viewport()->installEventFilter(this);
    dragTimer_ = new QTimer(this);
    dragTimer_->setObjectName(QStringLiteral("dragTimer"));
    // Ticks every 250 ms while running; dragTimer_Timer does the work.
    dragTimer_->setInterval(250);
    connect(dragTimer_, &QTimer::timeout, this, [this] { dragTimer_Timer(); });
    // The clock is held through a shared_ptr, so every copy of this function reads one clock; it
    // starts on the first call, which returns about 0, and later calls give milliseconds since
    // then.
    dragClock_ = [clock = std::make_shared<QElapsedTimer>()] {
        if (!clock->isValid())
            clock->start();
        return clock->elapsed();
    };
    connect(tv1_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { tv1_NodeClick(item); });
    connect(tv1_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { setSelectedImage(item, true); });
    connect(tv1_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { setSelectedImage(item, false); });
    connect(tv1_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click on a node makes it current; on empty space the menu is for the node
        // already current.
        QTreeWidgetItem* node = tv1_->itemAt(at);
        if (node)
            tv1_->setCurrentItem(node);
        const QList<int> shown = popupEntriesFor(tv1_->currentItem());
        // Only the entries popupEntriesFor lists are shown, by their index in popAction_; an empty
        // list shows no menu.
        for (int i = 0; i < popAction_.size(); ++i)
            popAction_[i]->setVisible(shown.contains(i));
        if (!shown.isEmpty())
            tvMenu_->popup(tv1_->viewport()->mapToGlobal(at));
    });

    microPlayer_ = new microplayer::uPlayer(mmPic_);
    microPlayer_->setObjectName(QStringLiteral("MicroPlayer"));
    // The handler writes cancelStop through a reference, which the emitter sees only because the
    // connection is direct.
    connect(microPlayer_, &microplayer::uPlayer::ClosePlayer, this,
            [this](qint16& cancelStop) {
                microPlayer_->setVisible(false);
                appSettings().MPVisible = false;
                mmPic_Resize();
                cancelStop = 1;
            },
            Qt::DirectConnection);
    connect(microPlayer_, &microplayer::uPlayer::TogglePlaylist, this, [this] { mmPic_Resize(); });
    connect(microPlayer_, &microplayer::uPlayer::Resize, this, [this] { mmPic_Resize(); });

    sFrame_ = new QWidget(mmPic_);
    sFrame_->setObjectName(QStringLiteral("sFrame"));
    // The search frame is 780 twips high; its width follows the pane in mmPic_Resize.
    sFrame_->resize(100, px(780));
    sText_ = new QLineEdit(sFrame_);
    sText_->setObjectName(QStringLiteral("sText"));
    sBut_ = new QPushButton(QStringLiteral("Search"), sFrame_);
    sBut_->setObjectName(QStringLiteral("sBut"));
    sBut_->resize(px(465) + 20, 24);
    sText_->setGeometry(px(90), 8, 60, 24);
    sBut_->move(0, 8);

    divLabel_ = new QLabel(work_);
    divLabel_->setObjectName(QStringLiteral("divLabel"));
    divLabel_->setAutoFillBackground(true);
    divLabel_->setCursor(Qt::SplitHCursor);
    // The divider has no behaviour of its own; the event filter makes it a splitter.
    divLabel_->installEventFilter(this);

    buildFileList();
    acdFrame_ = new CdPanel(work_);
    acdFrame_->hide();
    wireCdPanel();

    for (int i = 0; i < 5; ++i) {
        // panel_[i] is status panel i+1 as setStatus and statusText number them.
        panel_[i] = new QLabel(this);
        panel_[i]->setObjectName(QStringLiteral("stBarPanel(%1)").arg(i + 1));
    }
    // The progress bar lives inside panel 2 and is sized to it in mmPic_Resize.
    mainPBar_ = new controls::OvProgressBar(panel_[1]);
    mainPBar_->setObjectName(QStringLiteral("mainPBar"));
    statusBar()->setObjectName(QStringLiteral("stBar"));
    statusBar()->addWidget(panel_[0]);
    statusBar()->addWidget(panel_[1]);
    // Panel 3 takes the status bar's spare width.
    statusBar()->addWidget(panel_[2], 1);
    statusBar()->addWidget(panel_[3]);
    statusBar()->addWidget(panel_[4]);

    tvMenu_ = new QMenu(this);
    tvMenu_->setObjectName(QStringLiteral("tvMenu"));
    // Null entries become separators; each action's index matches its place in popAction_ and is
    // what popAction_Click receives.
    const char* pops[7] = {"New", "Edit", nullptr, "Rename", "Delete", nullptr, "Send To Folder/Disk"};
    for (int i = 0; i < 7; ++i) {
        QAction* a = tvMenu_->addAction(pops[i] ? QString::fromLatin1(pops[i]) : QString());
        a->setObjectName(QStringLiteral("popAction(%1)").arg(i));
        a->setSeparator(!pops[i]);
        connect(a, &QAction::triggered, this, [this, i] { popAction_Click(i); });
        popAction_.append(a);
    }

    // The pane starts right under the 540-twip toolbar strip.
    mmPic_->move(px(45), px(540));
    divLabel_->resize(px(60) + 1, 10);
}

void mainForm::buildMenus() {
    // A "-" caption makes an unconnected separator that is still appended, so each action's index
    // in the list equals its menu position, the index the handler receives and the FileMenu,
    // ViewMenu and ListMenu constants use.
    const auto entries = [this](QMenu* menu, const QString& name, const QStringList& captions,
                                QList<QAction*>& list, void (mainForm::*handler)(int)) {
        for (int i = 0; i < captions.size(); ++i) {
            QAction* a = menu->addAction(captions[i] == u"-" ? QString() : captions[i]);
            // Names such as "smFile(5)" are what menuEntry looks up.
            a->setObjectName(QStringLiteral("%1(%2)").arg(name).arg(i));
            if (captions[i] == u"-")
                a->setSeparator(true);
            else
                connect(a, &QAction::triggered, this, [this, handler, i] { (this->*handler)(i); });
            list.append(a);
        }
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mFile"));
    entries(file, QStringLiteral("smFile"),
            {QStringLiteral("Preferences"), QStringLiteral("Language"), QStringLiteral("-"),
             QStringLiteral("Manage Server"), QStringLiteral("-"), QStringLiteral("Exit")},
            smFile_, &mainForm::smFile_Click);
    langMenu_ = new QMenu(this);
    langMenu_->setObjectName(QStringLiteral("smLangMenu"));
    smFile_[FileMenu::Language]->setMenu(langMenu_);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mView"));
    entries(view, QStringLiteral("smView"),
            {QStringLiteral("Library"), QStringLiteral("Filters"), QStringLiteral("Rating"),
             QStringLiteral("My Virtual Folders"), QStringLiteral("-"), QStringLiteral("List Columns"),
             QStringLiteral("-"), QStringLiteral("MicroPlayer"), QStringLiteral("ToolBar")},
            smView_, &mainForm::smView_Click);
    // The section, player and toolbar entries get a check mark; List Columns does not.
    for (int i : {ViewMenu::Library, ViewMenu::Filters, ViewMenu::Rating, ViewMenu::VirtualFolders,
                  ViewMenu::MicroPlayer, ViewMenu::ToolBar})
        smView_[i]->setCheckable(true);
    listMenu_ = menuBar()->addMenu(QStringLiteral("L&ist"));
    listMenu_->setObjectName(QStringLiteral("mList"));
    entries(listMenu_, QStringLiteral("smList"),
            {QStringLiteral("Select All"), QStringLiteral("Invert Selection"), QStringLiteral("-"),
             QStringLiteral("Selected Items")},
            smList_, &mainForm::smList_Click);
    smList_[ListMenu::SelectAll]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    smList_[ListMenu::InvertSelection]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    selItemsMenu_ = new QMenu(this);
    selItemsMenu_->setObjectName(QStringLiteral("smList2Menu"));
    smList_[ListMenu::SelectedItems]->setMenu(selItemsMenu_);
    QMenu* library = menuBar()->addMenu(QStringLiteral("&Library"));
    library->setObjectName(QStringLiteral("mLibrary"));
    entries(library, QStringLiteral("smLibrary"),
            {QStringLiteral("Refresh Contents"), QStringLiteral("Edit Media Folders"), QStringLiteral("-"),
             QStringLiteral("Clean up")},
            smLibrary_, &mainForm::smLibrary_Click);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mHelp"));
    entries(help, QStringLiteral("mmHelp"),
            {QStringLiteral("Check for updates"), QStringLiteral("System Information"), QStringLiteral("-"),
             QStringLiteral("Server Help"), QStringLiteral("-"), QStringLiteral("About")},
            mmHelp_, &mainForm::mmHelp_Click);
}

// Finds an action by object name, such as "smView(7)"; null when none matches.
QAction* mainForm::menuEntry(const QString& name) const { return findChild<QAction*>(name); }

QString mainForm::statusText(int panel) const {
    // Panels count from 1 to 5, anything else gives an empty text; trimming drops the spaces
    // callers pad with.
    return panel >= 1 && panel <= 5 ? panel_[panel - 1]->text().trimmed() : QString();
}

// panel counts from 1, so status panel 1 is panel_[0].
void mainForm::setStatus(int panel, const QString& text) { panel_[panel - 1]->setText(text); }

// Each key's picture is loaded once and cached; the const method fills the cache through
// const_cast.
QIcon mainForm::icon(const QString& key) const {
    auto it = icons_.constFind(key);
    if (it != icons_.cend())
        return *it;
    QIcon i(TreePicture(key));
    const_cast<QHash<QString, QIcon>&>(icons_).insert(key, i);
    return i;
}

// ---- layout ----

void mainForm::Form_Resize() {
    // Nothing moves while layoutLocked_ is set.
    if (layoutLocked_)
        return;
    const int w = work_->width(), h = work_->height();
    toolbarBg_->resize(w, toolbarBg_->height());
    mmPic_->resize(mmPic_->width(), qMax(0, h - mmPic_->y()));
    // The list starts right of the divider at the pane's top; its width leaves a right margin
    // equal to the pane's left offset.
    llist_->move(divLabel_->x() + divLabel_->width(), mmPic_->y());
    llist_->resize(qMax(0, w - llist_->x() - mmPic_->x()), mmPic_->height());
    // The CD panel covers the list exactly.
    acdFrame_->setGeometry(llist_->geometry());
    divLabel_->setGeometry(mmPic_->x() + mmPic_->width(), mmPic_->y(), divLabel_->width(), mmPic_->height());
    if (started_ && !shutDown_) {
        AppSettings& s = appSettings();
        // Size is stored only in the normal state, so a maximized, minimized or full-screen window
        // keeps the normal size; the state is stored as 2 when maximized and 0 otherwise.
        if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
            s.MainWidth = tn::controls::twipsOf(width());
            s.MainHeight = tn::controls::twipsOf(height());
        }
        s.MainWindowState = (windowState() & Qt::WindowMaximized) ? 2 : 0;
    }
}

void mainForm::mmPic_Resize() {
    const int w = mmPic_->width(), h = mmPic_->height();
    divLabel_->setGeometry(mmPic_->x() + w, mmPic_->y(), divLabel_->width(), h);
    // Bottom up: the search frame at the pane's foot, the player above it, and the tree filling
    // the rest from 4 pixels in.
    sFrame_->setGeometry(0, h - sFrame_->height(), w, sFrame_->height());
    const int playerH = microPlayer_->height();
    microPlayer_->setGeometry(0, sFrame_->y() - playerH, w, playerH);
    const int top = 4;
    // A hidden player takes no height from the tree, and the View menu's check follows.
    const bool shown = microPlayer_->isVisibleTo(this) && !microPlayer_->isHidden();
    smView_[ViewMenu::MicroPlayer]->setChecked(shown);
    tv1_->setGeometry(top, top, qMax(0, w - top), qMax(0, h - top - sFrame_->height() - (shown ? playerH : 0)));
    // Status panels 1 and 2 split the pane's width 3:1; a 400-pixel pane gives them 300 and 100.
    panel_[0]->setFixedWidth(w * 3 / 4);
    panel_[1]->setFixedWidth(w / 4);
    mainPBar_->setGeometry(1, 3, qMax(0, panel_[1]->width() - 2), qMax(4, panel_[1]->height() - 6));
    // The button sits px(90) from the right; the text box runs from px(90) to 2 pixels before the
    // button and is at least 10 pixels wide.
    sBut_->move(w - px(90) - sBut_->width(), sBut_->y());
    sText_->resize(qMax(10, w - px(90) - sBut_->width() - 2 - px(90)), sText_->height());
    // Stored only after start, so building the window leaves the setting alone.
    if (started_)
        appSettings().TreeWidth = tn::controls::twipsOf(w);
}

void mainForm::splitterMove(int dx) {
    // Minimum widths in twips: 2730 for the pane, 1400 for the list.
    const int minPane = px(2730), minList = px(1400);
    const int w = work_->width();
    // A pane under its minimum snaps back to it and the drag ends.
    if (mmPic_->width() < minPane) {
        mmPic_->resize(minPane, mmPic_->height());
        dragging_ = false;
    } else if (dx <= 0 || llist_->width() >= minList) {
        mmPic_->resize(qMax(minPane, mmPic_->width() + dx), mmPic_->height());
        if (mmPic_->width() + dx < minPane)
            dragging_ = false;
    } else {
        // Widening while the list is under its minimum ends the drag and moves nothing.
        dragging_ = false;
        return;
    }
    divLabel_->move(mmPic_->x() + mmPic_->width(), divLabel_->y());
    llist_->move(divLabel_->x() + divLabel_->width(), llist_->y());
    llist_->resize(qMax(0, w - llist_->x() - mmPic_->x()), llist_->height());
    acdFrame_->setGeometry(llist_->geometry());
}

void mainForm::ShowToolbar(bool show) {
    appSettings().ShowToolBar = show;
    // Without the toolbar the pane moves up to 1 pixel from the top.
    mmPic_->move(mmPic_->x(), show ? toolbarBg_->y() + toolbarBg_->height() : 1);
    toolbarBg_->setVisible(show);
    smView_[ViewMenu::ToolBar]->setChecked(show);
    Form_Resize();
}

bool mainForm::IsToolbarVisible() const { return !toolbarBg_->isHidden(); }

bool mainForm::eventFilter(QObject* watched, QEvent* event) {
    // Until the window is built, events pass straight through.
    if (!windowBuilt_)
        return QMainWindow::eventFilter(watched, event);
    if (watched == work_ && event->type() == QEvent::Resize) {
        Form_Resize();
    } else if (watched == mmPic_ && event->type() == QEvent::Resize) {
        mmPic_Resize();
    } else if (watched == divLabel_ && (event->type() == QEvent::MouseButtonPress ||
                                        event->type() == QEvent::MouseMove ||
                                        event->type() == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            dragging_ = true;
            // The press position is in divider coordinates; since the divider moves with the pane,
            // each move's x minus dragX_ is the distance gone since the last move.
            dragX_ = int(me->position().x());
            QPalette p = divLabel_->palette();
            // The divider turns grey while pressed; the release restores the default palette.
            p.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
            divLabel_->setPalette(p);
            return true;
        }
        if (event->type() == QEvent::MouseMove && dragging_) {
            splitterMove(int(me->position().x()) - dragX_);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
            divLabel_->setPalette(QPalette());
            return true;
        }
    } else if (watched == tv1_ && event->type() == QEvent::KeyRelease) {
        // F5 in the tree rebuilds every section.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5)
            requestTreeBuild(TS_ALL);
    } else if (watched == tv1_->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Any button selects the node under the pointer; only a left click shows its files.
        auto* me = static_cast<QMouseEvent*>(event);
        if (QTreeWidgetItem* node = tv1_->itemAt(me->position().toPoint()); node && me->button() != Qt::LeftButton)
            tv1_->setCurrentItem(node);
    } else if (watched == tv1_->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                               event->type() == QEvent::Drop)) {
        auto* de = static_cast<QDropEvent*>(event);
        QTreeWidgetItem* target = tv1_->itemAt(de->position().toPoint());
        // Only drags from the tree itself or from the file list are considered; others are
        // refused.
        const bool fromTree = de->source() == tv1_;
        const bool fromList = de->source() == llist_;
        const bool valid = (fromList || fromTree) && isDropTarget(target, fromList);
        // tv1_OLEDragOver is called on every enter and move of such a drag, never on the drop.
        if (event->type() != QEvent::Drop && (fromList || fromTree))
            tv1_OLEDragOver(target, fromList);
        if (event->type() == QEvent::Drop) {
            highlightDropNode({});
            // DropAlbum takes the current node as the dragged album, since drags from the tree
            // only start on album nodes (see the MouseMove branch below).
            if (valid && fromTree)
                DropAlbum(tv1_->currentItem(), target);
            else if (valid && fromList) {
                DropFiles(target, selectedIds());
            }
            // The drop action is Ignore and the event is consumed, so neither the tree nor the
            // drag's source makes a change of its own.
            de->setDropAction(Qt::IgnoreAction);
            de->accept();
            return true;
        }
        if (valid)
            de->acceptProposedAction();
        else
            de->ignore();
        // Every drag event on the viewport is consumed, so the tree's own drag-and-drop handling
        // never sees one.
        return true;
    } else if (watched == tv1_->viewport() && event->type() == QEvent::MouseMove) {
        // Only album nodes are dragged out of the tree.
        QTreeWidgetItem* current = tv1_->currentItem();
        // Swallowing left-button moves keeps the view from starting a drag unless the current node
        // is an album.
        if ((static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) &&
            (!current || KeyKind(nodeKey(current)) != u"_alb"))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void mainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && started_ && !shutDown_) {
        // Form_Activate: the first-run wizard once, then the daily update check.
        if (firstRun_) {
            // firstRun_ is cleared before the zero timer, so a second activation cannot queue the
            // wizard again, and the wizard runs after activation has been handled.
            firstRun_ = false;
            QTimer::singleShot(0, this, [this] { engine_->RunFirstRunWizard(this); });
        }
        // At most one check per calendar day: the stamp is written before the check runs, so a
        // check that fails is not retried that day; an unreadable stamp counts as no check.
        if (appSettings().CheckForUpdates && engine_->HasUpdateCheck()) {
            const QDateTime last = QDateTime::fromString(
                ReadAppSetting(QStringLiteral("Misc\\LastUpdateCheck"), {}), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!last.isValid() || last.date() != QDate::currentDate()) {
                WriteAppSetting(QStringLiteral("Misc\\LastUpdateCheck"),
                                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                engine_->CheckForUpdates(true);
            }
        }
    }
}

} // namespace tn::desktop
