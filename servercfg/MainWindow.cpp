// The management window's frame: the tree of pages, the start, and closing.
#include "servercfg/MainWindow.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/osinfo/OsInfo.h"
#include "server/ControlPeer.h"
#include "server/HttpText.h"
#include "server/Settings.h"
#include "servercfg/Busy.h"
#include "servercfg/ControlLink.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "servercfg/WindowParts.h"
#include "shared/password/LoginRule.h"
#include "shared/registry/RegistryModule.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace tn::servercfg {

namespace {

// The registry key under HKEY_CURRENT_USER where loadLanguage keeps and rewrites the window's own
// LCID.
const QString kMiscKey = QStringLiteral("Software\\Ovadel\\Tunaro\\Misc");

} // namespace

MainWindow::MainWindow(ManagerState state, Prompter& prompter, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), prompter_(prompter),
      link_(new ControlLink(tn::server::controlPath(), this)) {
    setObjectName(QStringLiteral("mainForm"));
    // By default the dialog runs its own modal loop.
    runDialog = [](UserDialog& d) { d.exec(); };
    build();
    connect(link_, &ControlLink::answer, this, &MainWindow::onAnswer);
}

MainWindow::~MainWindow() = default;

void MainWindow::build() {
    auto* outer = new QHBoxLayout(this);
    tv1_ = named(this, QStringLiteral("tv1"), new QTreeWidget);
    tv1_->setHeaderHidden(true);
    tv1_->setFixedWidth(180);
    tv1_->installEventFilter(this);
    outer->addWidget(tv1_);
    auto* pages = new QGridLayout;
    outer->addLayout(pages, 1);
    // The three page frames share one grid cell; showPage keeps exactly one of them visible, and
    // visiblePage reports which.
    for (int i = 0; i < 3; ++i) {
        iFrame_[i] = named(this, indexed("iFrame", i), new QFrame);
        iFrame_[i]->setFrameShape(QFrame::StyledPanel);
        pages->addWidget(iFrame_[i], 0, 0);
    }
    buildStatusPage();
    buildGeneralPage();
    buildSecurityPage();
    // This must run after the page builders, which create the two Save buttons (0 general, 1
    // security). The buttons start disabled until a page is touched.
    for (int i = 0; i < 2; ++i) {
        saveBUT_[i]->setEnabled(false);
        connect(saveBUT_[i], &QPushButton::clicked, this, [this, i] { save(i); });
    }

    connect(tv1_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { nodeClicked(item->data(0, Qt::UserRole).toString()); });
    // Collapsing the root is undone on the next event-loop turn, so the root always stays open.
    // The tree widget is the timer's context, so the call is dropped if the tree is gone by then.
    connect(tv1_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
        if (item->data(0, Qt::UserRole).toString() == u"root")
            QTimer::singleShot(0, item->treeWidget(), [item] { item->setExpanded(true); });
    });
    resize(620, 400);
}

// The message and title are looked up in lang_ by number, with params filling the message; this is
// only meaningful after loadLanguage succeeded.
void MainWindow::tell(int number, BoxIcon icon, int title, const QVariantList& params) {
    prompter_.message(this, number, lang_.Text(number, params), lang_.Text(title), icon);
}

bool MainWindow::askUser(int number, int title, const QVariantList& params) {
    return prompter_.ask(this, number, lang_.Text(number, params), lang_.Text(title));
}

// Reads the stored LCID; a text that is not a whole number is passed on as 0. An LCID() of 0
// afterwards is taken as "no language file", which is reported in fixed English. Otherwise,
// whenever the LCID in use differs from the stored text, it is written back; for example, an empty
// stored value is replaced by the LCID settled on. A missing or non-numeric DefaultLCID server
// setting is then set to the window's LCID.
bool MainWindow::loadLanguage() {
    lang_.setProjectID(QStringLiteral("TNSRVCFG"));
    lang_.setLangFolder(state_.langFolder);
    const QString stored =
        tn::shared::GetRegValue(tn::shared::HKEY_CURRENT_USER, kMiscKey, QStringLiteral("LCID"));
    int lcid = 0;
    if (!isWholeNumber(stored, &lcid))
        lcid = 0;
    lang_.setLCID(lcid);
    if (lang_.LCID() == 0) {
        prompter_.message(
            nullptr, 0,
            QStringLiteral("Language file(s) not found. Install or update this application to fix "
                           "this issue."),
            QStringLiteral("Tunaro Server Management ") + tn::server::versionNumber(), BoxIcon::Critical);
        return false;
    }
    if (QString::number(lang_.LCID()) != stored) {
        tn::shared::CreateRegKey(tn::shared::HKEY_CURRENT_USER, kMiscKey);
        tn::shared::SetRegValue(tn::shared::HKEY_CURRENT_USER, kMiscKey, QStringLiteral("LCID"),
                                QString::number(lang_.LCID()));
    }
    const QString defaultLcid = tn::server::GetServerSetting(QStringLiteral("DefaultLCID"), QString());
    int value = 0;
    if (!isWholeNumber(defaultLcid, &value)) {
        value = lang_.LCID();
        tn::server::SaveServerSetting(QStringLiteral("DefaultLCID"), QString::number(value));
    }
    state_.defaultLcid = value;
    return true;
}

void MainWindow::fillLanguages() {
    // Filling selects entries on the way; only the user's choice may change the language setting.
    const QSignalBlocker quiet(cmbLang_);
    cmbLang_->clear();
    int selected = -1;
    for (int i = 0; i < lang_.AvailableLangCount(); ++i) {
        cmbLang_->addItem(lang_.AvailableLangName(i), lang_.AvailableLCID(i));
        // The first entry whose LCID matches the stored default is selected.
        if (lang_.AvailableLCID(i) == state_.defaultLcid && selected < 0)
            selected = i;
    }
    // When the default has no language file, it becomes the window's LCID and is saved. If even
    // that is not listed, entry 0 is shown.
    if (selected < 0) {
        state_.defaultLcid = lang_.LCID();
        tn::server::SaveServerSetting(QStringLiteral("DefaultLCID"), QString::number(state_.defaultLcid));
        selected = cmbLang_->findData(state_.defaultLcid);
    }
    cmbLang_->setCurrentIndex(selected < 0 ? 0 : selected);
}

void MainWindow::buildTree() {
    tv1_->clear();
    // Each node's key in UserRole is what nodeClicked dispatches on. nodeClicked also relies on
    // this shape: status is root's child 0, and general is child 0 of root's child 1.
    auto node = [](QTreeWidgetItem* item, const char* key, const QString& text) {
        item->setText(0, text);
        item->setData(0, Qt::UserRole, QString::fromLatin1(key));
        return item;
    };
    auto* root = node(new QTreeWidgetItem(tv1_), "root", lang_.Text(239));
    node(new QTreeWidgetItem(root), "status", lang_.Text(201));
    auto* config = node(new QTreeWidgetItem(root), "config", lang_.Text(202));
    node(new QTreeWidgetItem(config), "general", lang_.Text(203));
    node(new QTreeWidgetItem(config), "security", lang_.Text(204));
    root->setExpanded(true);
    config->setExpanded(true);
}

bool MainWindow::load() {
    // The language files may be in the refused folder, so this is said in fixed English.
    const tn::server::ServerFolders folders{state_.mainPath, state_.scriptsPath, state_.cachePath, state_.logsPath};
    if (const QString refusal = tn::server::foldersRefusal(folders); !refusal.isEmpty()) {
        prompter_.message(nullptr, 0, refusal,
                          QStringLiteral("Tunaro Server Management ") + tn::server::versionNumber(),
                          BoxIcon::Critical);
        return false;
    }
    if (!loadLanguage())
        return false;
    lang_.SetFormLang(this);
    cmbAccess_->clear();
    cmbAccess_->addItems({lang_.Text(234), lang_.Text(235)});
    setWindowTitle(lang_.Text(200) + u' ' + tn::server::versionNumber());

    // The splash lives only for the rest of load. processEvents lets it paint before the slow
    // steps below.
    QWidget splash(nullptr, Qt::SplashScreen);
    splash.setObjectName(QStringLiteral("startupForm"));
    auto* splashText = new QLabel(QStringLiteral("Contacting Server... Please wait"), &splash);
    splashText->setObjectName(QStringLiteral("Label1"));
    (new QVBoxLayout(&splash))->addWidget(splashText);
    lang_.SetFormLang(&splash);
    splash.show();
    QCoreApplication::processEvents();

    fillLanguages();
    buildTree();
    // Outside the NT family the service mode is forced off and its radio disabled; touched_ below
    // marks it touched so a save stores that.
    if (tn::osinfo::current().platformId != tn::osinfo::WindowsNT) {
        state_.runAsService = false;
        runas_[0]->setEnabled(false);
    }
    ckLog_->setChecked(state_.logServer);
    ckBoot_->setChecked(state_.autoStart);
    runas_[0]->setVisible(state_.autoStart);
    runas_[1]->setVisible(state_.autoStart);
    // Exactly one of the two run-mode radios ends up checked.
    runas_[state_.runAsService ? 0 : 1]->setChecked(true);
    chkEncode_[0]->setChecked(state_.encodeStatic);
    chkEncode_[1]->setChecked(state_.encodeDynamic);
    chkEncode_[2]->setChecked(state_.encodeImages);
    cmbAccess_->setCurrentIndex(state_.localAddrControl ? 1 : 0);
    // The external-only box is only usable when the first access choice is selected.
    ckExternal_->setEnabled(cmbAccess_->currentIndex() == 0);

    // The library the server reads, in every mode (a server started from here, with "/devmode" or without,
    // reads the data folder's); a missing one starts from the blank template, as every program of the suite does.
    const QString library = tn::medialib::libraryDatabasePath();
    tn::medialib::makeLibraryDatabase(library);
    auto& connection = tn::medialib::LibraryConnection::current();
    // A library that cannot be opened ends the start, after message 205.
    if (!connection.open(library)) {
        tell(205, BoxIcon::Critical, 2);
        return false;
    }
    users_ = std::make_unique<UserStore>(connection.database());
    // A hash takes a second or two: the dialog open (or else this window) shows it is busy meanwhile.
    users_->slowWork = [this](const std::function<void()>& work) {
        QWidget* modal = QApplication::activeModalWidget();
        whileBusy(modal ? modal : this, work);
    };
    loadUsers();
    sPort_->setText(QString::number(state_.port));
    // The stored server-login value decides, through loginRequired, whether logins are asked for
    // and whether the users frame shows.
    ckLogin_->setChecked(tn::password::loginRequired(users_->config(QLatin1String(tn::password::kServerLoginKey))));
    const QString external = QLatin1String(tn::password::kExternalOnlyKey);
    // A missing external-only value falls back to its rule default; the box is checked only for
    // exactly "1".
    ckExternal_->setChecked(users_->config(external).value_or(tn::password::loginSettingDefault(external)) == u"1");
    uFrame_->setVisible(ckLogin_->isChecked());
    // Filled: from here on a save writes what the user touches. Outside the NT family the run mode read is not
    // one the page can show, so the page's counts as touched.
    touched_ = runas_[0]->isEnabled() ? 0u : unsigned(kRunAsService);
    saveBUT_[0]->setEnabled(false);
    saveBUT_[1]->setEnabled(false);

    // Starts on the status node and page; nodeClicked also runs the first status refresh.
    tv1_->setCurrentItem(tv1_->topLevelItem(0)->child(0));
    nodeClicked(QStringLiteral("status"));
    updTimer_->start();
    splash.close();
    const QFileInfo server(state_.serverProgram);
    // Load Server is only offered when the server program exists as a non-empty file.
    loadServer_->setEnabled(server.isFile() && server.size() >= 1);
    return true;
}

// Returns -1 while no page has been shown yet.
int MainWindow::visiblePage() const {
    for (int i = 0; i < 3; ++i)
        if (!iFrame_[i]->isHidden())
            return i;
    return -1;
}

void MainWindow::showPage(int index) {
    for (int i = 0; i < 3; ++i)
        iFrame_[i]->setVisible(i == index);
}

// Returns early while the tree is empty, that is, before buildTree. Unknown keys only move the
// selection and leave the page as it is.
void MainWindow::nodeClicked(const QString& key) {
    QTreeWidgetItem* root = tv1_->topLevelItem(0);
    if (!root)
        return;
    // The root and config nodes have no page of their own; they select their first child and show
    // its page instead.
    if (key == u"root") {
        tv1_->setCurrentItem(root->child(0));
        return nodeClicked(QStringLiteral("status"));
    }
    if (key == u"config") {
        tv1_->setCurrentItem(root->child(1)->child(0));
        return nodeClicked(QStringLiteral("general"));
    }
    // Keyboard and program clicks select the node too, so the tree always shows the page's node.
    for (QTreeWidgetItemIterator it(tv1_); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == key && tv1_->currentItem() != *it)
            tv1_->setCurrentItem(*it);
    if (key == u"status") {
        showPage(0);
        RefreshStatus();
    } else if (key == u"general") {
        showPage(1);
    } else if (key == u"security") {
        // Logins added or removed elsewhere (the command line, another window) show when the page does.
        loadUsers();
        showPage(2);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // F5 released on the tree refreshes the status only while the status node is current; the
    // event still goes on to the default handling.
    if (watched == tv1_ && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5 && tv1_->currentItem() &&
        tv1_->currentItem()->data(0, Qt::UserRole).toString() == u"status")
        RefreshStatus();
    return QWidget::eventFilter(watched, event);
}

// Closing asks twice: first whether to close at all, then, if either page has unsaved changes,
// whether to save them. Declining the save question closes without saving.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!askUser(236, 200)) {
        event->ignore();
        return;
    }
    if ((dirty(0) || dirty(1)) && askUser(237, 238)) {
        // A save that is refused keeps the window open, so nothing typed is lost.
        if ((dirty(0) && !save(0)) || (dirty(1) && !save(1))) {
            event->ignore();
            return;
        }
    }
    // The refresh timer is stopped only once closing is certain.
    updTimer_->stop();
    event->accept();
}

} // namespace tn::servercfg
