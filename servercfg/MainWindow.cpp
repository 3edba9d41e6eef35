#include "servercfg/MainWindow.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/places/Places.h"
#include "server/HttpText.h"
#include "server/Settings.h"
#include "servercfg/ControlLink.h"
#include "servercfg/UserDialog.h"
#include "servercfg/UserStore.h"
#include "shared/password/LoginRule.h"
#include "shared/registry/RegistryModule.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tn::servercfg {

namespace {

// Whether the server, stopped, could take its port as it binds it (any address, address reuse): another
// program listening there is why it stays stopped, with logging on or off.
bool portFree(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // nothing known
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                      ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Where the server settings are kept, for the message that they could not be stored.
QString settingsStore() {
    return tn::places::configDir();
}

} // namespace

namespace {

const QString kMiscKey = QStringLiteral("Software\\Ovadel\\Tunaro\\Misc");
const QString kUnknownTime = QStringLiteral("--:--:--");

template <class T> T* named(QWidget* parent, const QString& name, T* w) {
    w->setParent(parent);
    w->setObjectName(name);
    return w;
}

QString indexed(const char* name, int i) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(i);
}

bool isWholeNumber(const QString& text, int* out) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

MainWindow::MainWindow(ManagerState state, Prompter& prompter, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), prompter_(prompter),
      link_(new ControlLink(ControlLink::serverPort(), this)) {
    setObjectName(QStringLiteral("mainForm"));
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
    for (int i = 0; i < 3; ++i) {
        iFrame_[i] = named(this, indexed("iFrame", i), new QFrame);
        iFrame_[i]->setFrameShape(QFrame::StyledPanel);
        pages->addWidget(iFrame_[i], 0, 0);
    }

    // Status page.
    {
        auto* g = new QGridLayout(iFrame_[0]);
        const char* captions[3] = {"Version:", "Status:", "Up-time:"};
        const int rows[3] = {2, 0, 1};
        for (int i = 0; i < 3; ++i) {
            g->addWidget(new QLabel(QString::fromLatin1(captions[i]), iFrame_[0]), rows[i], 0);
            ss_[i] = named(iFrame_[0], indexed("ss", i), new QLabel(QStringLiteral("???")));
            // What the link sends is shown as it came, never read as markup.
            ss_[i]->setTextFormat(Qt::PlainText);
            g->addWidget(ss_[i], rows[i], 1);
        }
        const char* buttons[4] = {"Start", "Stop", "Restart", "Terminate Server"};
        auto* row = new QHBoxLayout;
        for (int i = 0; i < 4; ++i) {
            cmdBUT_[i] =
                named(iFrame_[0], indexed("cmdBUT", i), new QPushButton(QString::fromLatin1(buttons[i])));
            cmdBUT_[i]->setEnabled(false);
            connect(cmdBUT_[i], &QPushButton::clicked, this, [this, i] { commandButton(i); });
            row->addWidget(cmdBUT_[i]);
        }
        g->addLayout(row, 3, 0, 1, 2);
        loadServer_ = named(iFrame_[0], QStringLiteral("loadServer"),
                            new QPushButton(QStringLiteral(" Load Server (force)")));
        loadServer_->hide();
        connect(loadServer_, &QPushButton::clicked, this, &MainWindow::loadServerClicked);
        g->addWidget(loadServer_, 4, 0, 1, 2);
        delCache_ = named(iFrame_[0], QStringLiteral("delCache"),
                          new QPushButton(QStringLiteral("delete cached files")));
        openLogs_ =
            named(iFrame_[0], QStringLiteral("openLogs"), new QPushButton(QStringLiteral("open log folder")));
        delCache_->setFlat(true);
        openLogs_->setFlat(true);
        connect(delCache_, &QPushButton::clicked, this, &MainWindow::deleteCache);
        connect(openLogs_, &QPushButton::clicked, this,
                [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(state_.logsPath)); });
        g->addWidget(delCache_, 5, 0);
        g->addWidget(openLogs_, 5, 1);
        g->setRowStretch(6, 1);
        updTimer_ = new QTimer(this);
        updTimer_->setObjectName(QStringLiteral("updTimer"));
        updTimer_->setInterval(5000);
        connect(updTimer_, &QTimer::timeout, this, [this] {
            if (visiblePage() == 0)
                RefreshStatus();
        });
    }

    // General page.
    {
        auto* v = new QVBoxLayout(iFrame_[1]);
        auto* portRow = new QHBoxLayout;
        portRow->addWidget(new QLabel(QStringLiteral("Server Port"), iFrame_[1]));
        sPort_ = named(iFrame_[1], QStringLiteral("sPort"), new QLineEdit);
        sPort_->setMaxLength(5);
        // Keys other than digits are dropped as typed; a pasted text that is not a number is cleared.
        sPort_->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), sPort_));
        connect(sPort_, &QLineEdit::textChanged, this, [this](const QString& t) {
            int dummy = 0;
            if (!t.isEmpty() && !isWholeNumber(t, &dummy))
                sPort_->clear();
            markChanged(0);
        });
        portRow->addWidget(sPort_);
        portRow->addStretch();
        v->addLayout(portRow);
        ckLog_ = named(iFrame_[1], QStringLiteral("ckLog"), new QCheckBox(QStringLiteral("Enable logging")));
        connect(ckLog_, &QCheckBox::toggled, this, [this] { markChanged(0); });
        v->addWidget(ckLog_);
        const char* enc[3] = {"Encode static content", "Encode dynamic content", "Encode images"};
        for (int i = 0; i < 3; ++i) {
            chkEncode_[i] =
                named(iFrame_[1], indexed("chkEncode", i), new QCheckBox(QString::fromLatin1(enc[i])));
            connect(chkEncode_[i], &QCheckBox::toggled, this, [this] { markChanged(0); });
            v->addWidget(chkEncode_[i]);
        }
        auto* langRow = new QHBoxLayout;
        langRow->addWidget(new QLabel(QStringLiteral("Default language"), iFrame_[1]));
        cmbLang_ = named(iFrame_[1], QStringLiteral("cmbLang"), new QComboBox);
        connect(cmbLang_, &QComboBox::currentIndexChanged, this, [this](int i) {
            if (i >= 0)
                state_.defaultLcid = cmbLang_->itemData(i).toInt();
            markChanged(0);
        });
        langRow->addWidget(cmbLang_, 1);
        v->addLayout(langRow);
        ckBoot_ =
            named(iFrame_[1], QStringLiteral("ckBoot"), new QCheckBox(QStringLiteral("Start with Windows")));
        v->addWidget(ckBoot_);
        runas_[0] = named(iFrame_[1], indexed("runas", 0), new QRadioButton(QStringLiteral("NT Service")));
        runas_[1] =
            named(iFrame_[1], indexed("runas", 1), new QRadioButton(QStringLiteral("Standard application")));
        for (QRadioButton* r : runas_) {
            v->addWidget(r);
            connect(r, &QRadioButton::toggled, this, [this] { markChanged(0); });
        }
        connect(ckBoot_, &QCheckBox::toggled, this, [this](bool on) {
            runas_[0]->setVisible(on);
            runas_[1]->setVisible(on);
            markChanged(0);
        });
        v->addStretch();
        saveBUT_[0] =
            named(iFrame_[1], indexed("saveBUT", 0), new QPushButton(QStringLiteral("&Save Settings")));
        v->addWidget(saveBUT_[0], 0, Qt::AlignRight);
    }

    // Security page.
    {
        auto* v = new QVBoxLayout(iFrame_[2]);
        auto* accessRow = new QHBoxLayout;
        accessRow->addWidget(new QLabel(QStringLiteral("Access control"), iFrame_[2]));
        cmbAccess_ = named(iFrame_[2], QStringLiteral("cmbAccess"), new QComboBox);
        cmbAccess_->addItems(
            {QStringLiteral("Unrestricted access"), QStringLiteral("Local addresses only!")});
        connect(cmbAccess_, &QComboBox::currentIndexChanged, this, [this](int i) {
            ckExternal_->setEnabled(i == 0);
            markChanged(1);
        });
        accessRow->addWidget(cmbAccess_, 1);
        v->addLayout(accessRow);
        ckLogin_ = named(iFrame_[2], QStringLiteral("ckLogin"),
                         new QCheckBox(QStringLiteral("Login required (recommended)")));
        ckLogin_->setChecked(true);
        v->addWidget(ckLogin_);
        uFrame_ = named(iFrame_[2], QStringLiteral("uFrame"), new QFrame);
        auto* u = new QVBoxLayout(uFrame_);
        ckExternal_ = named(uFrame_, QStringLiteral("ckExternal"),
                            new QCheckBox(QStringLiteral("Only for non-local IP addresses")));
        u->addWidget(ckExternal_);
        u->addWidget(new QLabel(QStringLiteral("Users list"), uFrame_));
        uList_ = named(uFrame_, QStringLiteral("uList"), new QListWidget);
        u->addWidget(uList_);
        const char* ub[3] = {"New User", "Change Password", "Delete User"};
        auto* row = new QHBoxLayout;
        for (int i = 0; i < 3; ++i) {
            usrBUT_[i] = named(uFrame_, indexed("usrBUT", i), new QPushButton(QString::fromLatin1(ub[i])));
            usrBUT_[i]->setEnabled(i == 0);
            connect(usrBUT_[i], &QPushButton::clicked, this, [this, i] { userButton(i); });
            row->addWidget(usrBUT_[i]);
        }
        u->addLayout(row);
        v->addWidget(uFrame_, 1);
        connect(ckLogin_, &QCheckBox::toggled, this, [this](bool on) {
            uFrame_->setVisible(on);
            markChanged(1);
        });
        connect(ckExternal_, &QCheckBox::toggled, this, [this] { markChanged(1); });
        connect(uList_, &QListWidget::currentRowChanged, this, [this](int row) {
            usrBUT_[1]->setEnabled(row >= 0);
            usrBUT_[2]->setEnabled(row >= 0 && tn::password::loginKey(uList_->item(row)->text()) != u"admin");
        });
        saveBUT_[1] =
            named(iFrame_[2], indexed("saveBUT", 1), new QPushButton(QStringLiteral("&Save Settings")));
        v->addWidget(saveBUT_[1], 0, Qt::AlignRight);
    }
    for (int i = 0; i < 2; ++i) {
        saveBUT_[i]->setEnabled(false);
        connect(saveBUT_[i], &QPushButton::clicked, this, [this, i] { save(i); });
    }

    connect(tv1_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { nodeClicked(item->data(0, Qt::UserRole).toString()); });
    connect(tv1_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
        if (item->data(0, Qt::UserRole).toString() == u"root")
            QTimer::singleShot(0, item->treeWidget(), [item] { item->setExpanded(true); });
    });
    resize(620, 400);
}

void MainWindow::tell(int number, BoxIcon icon, int title, const QVariantList& params) {
    prompter_.message(this, number, lang_.Text(number, params), lang_.Text(title), icon);
}

bool MainWindow::askUser(int number, int title, const QVariantList& params) {
    return prompter_.ask(this, number, lang_.Text(number, params), lang_.Text(title));
}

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
        if (lang_.AvailableLCID(i) == state_.defaultLcid && selected < 0)
            selected = i;
    }
    if (selected < 0) {
        state_.defaultLcid = lang_.LCID();
        tn::server::SaveServerSetting(QStringLiteral("DefaultLCID"), QString::number(state_.defaultLcid));
        selected = cmbLang_->findData(state_.defaultLcid);
    }
    cmbLang_->setCurrentIndex(selected < 0 ? 0 : selected);
}

void MainWindow::buildTree() {
    tv1_->clear();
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
    // Its language files are in it, so this is said in the fixed English of the message below.
    if (state_.devMode && !QFileInfo(state_.mainPath).isDir()) {
        prompter_.message(nullptr, 0,
                          QStringLiteral("The folder %1 of the MainPath setting does not exist. Correct the "
                                         "setting, or start without /devmode.")
                              .arg(state_.mainPath),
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
    // What the pages show from here on; a save writes only what differs from it. Outside the NT family the run
    // mode read is not one the page can show, so it counts as changed.
    loaded_ = state_;
    if (tn::osinfo::current().platformId != tn::osinfo::WindowsNT) {
        state_.runAsService = false;
        runas_[0]->setEnabled(false);
    }
    ckLog_->setChecked(state_.logServer);
    ckBoot_->setChecked(state_.autoStart);
    runas_[0]->setVisible(state_.autoStart);
    runas_[1]->setVisible(state_.autoStart);
    runas_[state_.runAsService ? 0 : 1]->setChecked(true);
    chkEncode_[0]->setChecked(state_.encodeStatic);
    chkEncode_[1]->setChecked(state_.encodeDynamic);
    chkEncode_[2]->setChecked(state_.encodeImages);
    cmbAccess_->setCurrentIndex(state_.localAddrControl ? 1 : 0);
    ckExternal_->setEnabled(cmbAccess_->currentIndex() == 0);

    // The library: a missing one starts from the blank template, as every program of the suite does.
    const QString library = state_.mainPath == tn::server::standardFolders().mainPath
                                ? tn::medialib::libraryDatabasePath()
                                : state_.mainPath + QStringLiteral("data.tnd");
    if (!QFileInfo::exists(library) && QFileInfo::exists(tn::medialib::libraryTemplatePath()))
        QFile::copy(tn::medialib::libraryTemplatePath(), library);
    auto& connection = tn::medialib::LibraryConnection::current();
    if (!connection.open(library)) {
        tell(205, BoxIcon::Critical, 2);
        return false;
    }
    users_ = std::make_unique<UserStore>(connection.database());
    loadUsers();
    sPort_->setText(QString::number(state_.port));
    ckLogin_->setChecked(tn::password::loginRequired(users_->config(QLatin1String(tn::password::kServerLoginKey))));
    const QString external = QLatin1String(tn::password::kExternalOnlyKey);
    ckExternal_->setChecked(users_->config(external).value_or(tn::password::loginSettingDefault(external)) == u"1");
    uFrame_->setVisible(ckLogin_->isChecked());
    loadedLogin_ = ckLogin_->isChecked();
    loadedExternal_ = ckExternal_->isChecked();
    saveBUT_[0]->setEnabled(false);
    saveBUT_[1]->setEnabled(false);

    tv1_->setCurrentItem(tv1_->topLevelItem(0)->child(0));
    nodeClicked(QStringLiteral("status"));
    updTimer_->start();
    splash.close();
    const QFileInfo server(state_.serverProgram);
    loadServer_->setEnabled(server.isFile() && server.size() >= 1);
    return true;
}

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

void MainWindow::nodeClicked(const QString& key) {
    QTreeWidgetItem* root = tv1_->topLevelItem(0);
    if (!root)
        return;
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
        showPage(2);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tv1_ && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F5 && tv1_->currentItem() &&
        tv1_->currentItem()->data(0, Qt::UserRole).toString() == u"status")
        RefreshStatus();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::markChanged(int page) {
    saveBUT_[page]->setEnabled(true);
}

bool MainWindow::dirty(int page) const {
    return saveBUT_[page]->isEnabled();
}

ServiceOutcome MainWindow::SaveManagerSettings() {
    const bool storedAuto = storedFlag(QStringLiteral("AutoStart"), QString());
    const bool storedService = storedFlag(QStringLiteral("RunAsService"), QStringLiteral("0"));
    // Read again: a value this window did not change is written as it is stored now, so another program's
    // or window's change to it stays.
    const ManagerState target = withChanges(loaded_, state_);
    bool stored = writeGeneralSettings(target);
    ServiceOutcome outcome;
    const ServiceSetup setup(target.serverProgram);
    // Also when the flags stand but the real state differs (a fresh install, a removed entry).
    if (storedAuto != target.autoStart || storedService != target.runAsService ||
        !setup.inLine(target.autoStart, target.runAsService)) {
        outcome = setup.apply(target.autoStart, target.runAsService);
        // The server program records its own idea of the run mode when it installs or removes the service;
        // the choice made on the page is what stays stored.
        stored = writeGeneralSettings(target) && stored;
    }
    outcome.settingsFailed = !(writeEncodingSettings(target) && stored);
    if (!outcome.settingsFailed)
        loaded_ = state_;
    return outcome;
}

bool MainWindow::save(int page) {
    ServiceOutcome outcome;
    if (page == 0) {
        const int port = portFromText(sPort_->text());
        if (port == 0) {
            tell(211, BoxIcon::Exclamation, 212);
            sPort_->setFocus();
            return false;
        }
        state_.port = port;
        state_.autoStart = ckBoot_->isChecked();
        state_.runAsService = runas_[0]->isChecked();
        state_.logServer = ckLog_->isChecked();
        state_.encodeStatic = chkEncode_[0]->isChecked();
        state_.encodeDynamic = chkEncode_[1]->isChecked();
        state_.encodeImages = chkEncode_[2]->isChecked();
        outcome = SaveManagerSettings();
    } else {
        if (ckLogin_->isChecked() && !ensureAdminPassword())
            return false;
        // Only a box changed here is written: another program's change to the other row stays.
        const auto store = [this](const char* key, QCheckBox* box, bool& loaded) {
            if (box->isChecked() == loaded)
                return true;
            if (!users_->setConfig(QLatin1String(key), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0")))
                return false;
            loaded = box->isChecked();
            return true;
        };
        if (!store(tn::password::kServerLoginKey, ckLogin_, loadedLogin_) ||
            !store(tn::password::kExternalOnlyKey, ckExternal_, loadedExternal_)) {
            tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
            return false;
        }
        state_.localAddrControl = cmbAccess_->currentIndex() == 1;
        outcome = SaveManagerSettings();
        outcome.serviceRemoved = false; // only the general page reports it
    }
    endOfSave(page, outcome);
    return !outcome.settingsFailed;
}

void MainWindow::endOfSave(int page, const ServiceOutcome& outcome) {
    if (outcome.settingsFailed) {
        // Not saved: the page keeps its changes and its Save button.
        tell(243, BoxIcon::Exclamation, 214, {settingsStore()});
        return;
    }
    if (outcome.failed) {
        tell(240, BoxIcon::Exclamation, 214, {outcome.detail});
    } else if (outcome.serviceRemoved) {
        tell(213, BoxIcon::Exclamation, 214);
    } else if (!cmdBUT_[0]->isEnabled() && cmdBUT_[1]->isEnabled()) {
        if (askUser(215, 216)) {
            QCoreApplication::processEvents();
            commandButton(2);
        }
    }
    saveBUT_[page]->setEnabled(false);
}

bool MainWindow::ensureAdminPassword() {
    const QString admin = QStringLiteral("admin");
    if (users_->hasUsablePassword(admin))
        return true;
    tell(242, BoxIcon::Information, 229);
    UserDialog dialog(lang_, *users_, prompter_, UserDialog::Mode::SetPassword, admin, this);
    runDialog(dialog);
    if (!dialog.Accepted)
        return false;
    if (!users_->setPassword(admin, dialog.password())) {
        tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
        return false;
    }
    return true;
}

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
    updTimer_->stop();
    event->accept();
}

// Status and control.

void MainWindow::RefreshStatus() {
    svc_ = ServerServiceStatus();
    link_->open();
    for (QPushButton* b : cmdBUT_)
        b->setEnabled(false);
    ss_[1]->setText(lang_.Text(227));
    ss_[2]->setText(kUnknownTime);
    loadServer_->show();
    if (link_->isOpen()) {
        for (const char* q : {"[?state]", "[?version]", "[?uptime]"})
            link_->send(QByteArray(q));
        if (link_->heldByAnotherUser())
            ss_[1]->setText(lang_.Text(227) + QStringLiteral(" (") + lang_.Text(245, {ControlLink::serverPort()}) +
                            u')');
    } else {
        tell(198, BoxIcon::Critical, 199);
    }
}

void MainWindow::commandButton(int index) {
    if (ckLog_->isChecked() != state_.logServer) {
        state_.logServer = ckLog_->isChecked();
        const ServiceOutcome outcome = SaveManagerSettings();
        if (outcome.settingsFailed)
            tell(243, BoxIcon::Exclamation, 214, {settingsStore()});
        else if (outcome.failed)
            tell(240, BoxIcon::Exclamation, 214, {outcome.detail});
    }
    if (!link_->open()) {
        tell(198, BoxIcon::Critical, 199);
        return;
    }
    const char* commands[4] = {"[>start]", "[>stop]", "[>restart]", "[>quit]"};
    if (index >= 0 && index < 4)
        link_->send(QByteArray(commands[index]));
}

void MainWindow::onAnswer(const QString& command, const QString& value) {
    if (command == u"[?state]") {
        loadServer_->hide();
        const int state = stateOfValue(value);
        const QString mark = svc_.running ? QStringLiteral(" (") + lang_.Text(225) + u')' : QString();
        if (state == 0) {
            // The port the next start would take: as stored now, whoever stored it.
            const quint16 port =
                tn::server::portOfText(tn::server::GetServerSetting(QStringLiteral("Port"), QStringLiteral("7007")));
            const QString reason = portFree(port) ? QString() : QStringLiteral(" (") + lang_.Text(244, {port}) + u')';
            ss_[1]->setText(lang_.Text(224) + reason + mark);
            cmdBUT_[0]->setEnabled(true);
        } else if (state == 1) {
            ss_[1]->setText(lang_.Text(226) + mark);
            cmdBUT_[1]->setEnabled(true);
        } else {
            ss_[1]->setText(lang_.Text(227));
        }
        cmdBUT_[2]->setEnabled(true);
        cmdBUT_[3]->setEnabled(true);
    } else if (command == u"[?version]") {
        ss_[0]->setText(value);
    } else if (command == u"[?uptime]") {
        ss_[2]->setText(value);
    } else if (value == u"OK") {
        RefreshStatus();
    }
}

void MainWindow::loadServerClicked() {
    loadServer_->hide();
    svc_ = ServerServiceStatus();
    if (svc_.installed && svc_.running) {
        tell(208, BoxIcon::Information, 209);
        RefreshStatus();
        return;
    }
    if (svc_.installed) {
        if (StartServerService() || !askUser(206, 207)) {
            RefreshStatus();
            return;
        }
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool started = QProcess::startDetached(state_.serverProgram, {});
    QApplication::restoreOverrideCursor();
    if (!started) {
        tell(210, BoxIcon::Exclamation, 207);
        RefreshStatus();
        return;
    }
    // The program needs a moment to open its control link; the window stays live meanwhile.
    QTimer::singleShot(1000, this, &MainWindow::RefreshStatus);
}

void MainWindow::deleteCache() {
    QDir cache(state_.cachePath);
    for (const QString& name : cache.entryList(QDir::Files | QDir::Hidden | QDir::System))
        cache.remove(name);
}

// Users.

void MainWindow::loadUsers() {
    uList_->clear();
    uList_->addItems(users_->logins());
    uList_->setCurrentRow(-1);
    usrBUT_[1]->setEnabled(false);
    usrBUT_[2]->setEnabled(false);
}

void MainWindow::userButton(int index) {
    if (index == 2) {
        QListWidgetItem* item = uList_->currentItem();
        if (!item)
            return;
        const QString login = tn::password::loginKey(item->text());
        if (login == u"admin")
            return;
        if (askUser(222, 223, {login})) {
            if (!users_->remove(login))
                tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
            loadUsers();
        }
        return;
    }
    QString login;
    if (index == 1) {
        if (!uList_->currentItem())
            return;
        login = tn::password::loginKey(uList_->currentItem()->text());
        // Another program may have deleted it since the list was read: it is gone, not made again. "admin" is
        // listed also without a row, and gets one.
        if (login != u"admin" && !users_->exists(login)) {
            tell(232, BoxIcon::Exclamation, 233);
            loadUsers();
            return;
        }
    }
    // A login without a usable password has no old one to give: it is set, not changed.
    const UserDialog::Mode mode = index == 0                          ? UserDialog::Mode::NewUser
                                  : users_->hasUsablePassword(login) ? UserDialog::Mode::ChangePassword
                                                                     : UserDialog::Mode::SetPassword;
    UserDialog dialog(lang_, *users_, prompter_, mode, login, this);
    runDialog(dialog);
    if (!dialog.Accepted)
        return;
    const bool stored = index == 1 && login != u"admin" ? users_->changePassword(login, dialog.password())
                                                         : users_->setPassword(dialog.login(), dialog.password());
    if (!stored && users_->lastError().isEmpty())
        tell(232, BoxIcon::Exclamation, 233);
    else if (!stored)
        tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
    loadUsers();
}

} // namespace tn::servercfg
