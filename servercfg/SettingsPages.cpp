// The general and security pages: their controls, what the user touched, and the saves.
#include "servercfg/MainWindow.h"

#include "platform/places/Places.h"
#include "servercfg/UserStore.h"
#include "servercfg/WindowParts.h"
#include "shared/password/LoginRule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tn::servercfg {

namespace {

// The login boxes, beside the settings: rows of the library's CONFIG table.
constexpr unsigned kLoginRequired = 1u << 16;
constexpr unsigned kExternalOnly = 1u << 17;
// What each page's Save writes of what the user touched; the default language goes with either.
constexpr unsigned kGeneralPage = kPort | kLogServer | kAutoStart | kRunAsService | kDefaultLcid | kEncodeStatic |
                                  kEncodeDynamic | kEncodeImages;
constexpr unsigned kSecurityPage = kLocalAddrControl | kDefaultLcid;

} // namespace

void MainWindow::buildGeneralPage() {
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
            touch(0, kPort);
        });
        portRow->addWidget(sPort_);
        portRow->addStretch();
        v->addLayout(portRow);
        ckLog_ = named(iFrame_[1], QStringLiteral("ckLog"), new QCheckBox(QStringLiteral("Enable logging")));
        connect(ckLog_, &QCheckBox::toggled, this, [this] { touch(0, kLogServer); });
        v->addWidget(ckLog_);
        const char* enc[3] = {"Encode static content", "Encode dynamic content", "Encode images"};
        for (int i = 0; i < 3; ++i) {
            chkEncode_[i] =
                named(iFrame_[1], indexed("chkEncode", i), new QCheckBox(QString::fromLatin1(enc[i])));
            connect(chkEncode_[i], &QCheckBox::toggled, this, [this, i] { touch(0, kEncodeStatic << i); });
            v->addWidget(chkEncode_[i]);
        }
        auto* langRow = new QHBoxLayout;
        langRow->addWidget(new QLabel(QStringLiteral("Default language"), iFrame_[1]));
        cmbLang_ = named(iFrame_[1], QStringLiteral("cmbLang"), new QComboBox);
        connect(cmbLang_, &QComboBox::currentIndexChanged, this, [this](int i) {
            if (i >= 0)
                state_.defaultLcid = cmbLang_->itemData(i).toInt();
            touch(0, kDefaultLcid);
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
            connect(r, &QRadioButton::toggled, this, [this] { touch(0, kRunAsService); });
        }
        connect(ckBoot_, &QCheckBox::toggled, this, [this](bool on) {
            runas_[0]->setVisible(on);
            runas_[1]->setVisible(on);
            touch(0, kAutoStart);
        });
        v->addStretch();
        saveBUT_[0] =
            named(iFrame_[1], indexed("saveBUT", 0), new QPushButton(QStringLiteral("&Save Settings")));
        v->addWidget(saveBUT_[0], 0, Qt::AlignRight);
}

void MainWindow::buildSecurityPage() {
        auto* v = new QVBoxLayout(iFrame_[2]);
        auto* accessRow = new QHBoxLayout;
        accessRow->addWidget(new QLabel(QStringLiteral("Access control"), iFrame_[2]));
        cmbAccess_ = named(iFrame_[2], QStringLiteral("cmbAccess"), new QComboBox);
        cmbAccess_->addItems(
            {QStringLiteral("Unrestricted access"), QStringLiteral("Local addresses only!")});
        connect(cmbAccess_, &QComboBox::currentIndexChanged, this, [this](int i) {
            ckExternal_->setEnabled(i == 0);
            touch(1, kLocalAddrControl);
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
        // Takes the frame's room while it is hidden, so the rows above and Save below stay where they are.
        v->addStretch();
        connect(ckLogin_, &QCheckBox::toggled, this, [this](bool on) {
            uFrame_->setVisible(on);
            touch(1, kLoginRequired);
        });
        connect(ckExternal_, &QCheckBox::toggled, this, [this] { touch(1, kExternalOnly); });
        connect(uList_, &QListWidget::currentRowChanged, this, [this](int row) {
            usrBUT_[1]->setEnabled(row >= 0);
            usrBUT_[2]->setEnabled(row >= 0 && tn::password::loginKey(uList_->item(row)->text()) != u"admin");
        });
        saveBUT_[1] =
            named(iFrame_[2], indexed("saveBUT", 1), new QPushButton(QStringLiteral("&Save Settings")));
        v->addWidget(saveBUT_[1], 0, Qt::AlignRight);
}

void MainWindow::touch(int page, unsigned what) {
    touched_ |= what;
    saveBUT_[page]->setEnabled(true);
}

bool MainWindow::dirty(int page) const {
    return saveBUT_[page]->isEnabled();
}

ServiceOutcome MainWindow::SaveManagerSettings(unsigned settings) {
    const bool storedAuto = storedFlag(QStringLiteral("AutoStart"), QString());
    const bool storedService = storedFlag(QStringLiteral("RunAsService"), QStringLiteral("0"));
    // Read again: a value the user did not touch is written as it is stored now, so another program's or
    // window's change to it stays.
    const unsigned applied = touched_ & settings;
    const ManagerState target = withChanges(state_, applied);
    bool stored = writeGeneralSettings(target);
    ServiceOutcome outcome;
    const ServiceSetup setup(target.serverProgram, 60000, target.serverArguments);
    // Also when the flags stand but the real state differs (a fresh install, a removed entry).
    if (storedAuto != target.autoStart || storedService != target.runAsService ||
        !setup.inLine(target.autoStart, target.runAsService)) {
        outcome = setup.apply(target.autoStart, target.runAsService);
        // The server program records its own idea of the run mode when it installs or removes the service;
        // the choice made on the page is what stays stored.
        stored = writeGeneralSettings(target) && stored;
    }
    outcome.settingsFailed = !(writeEncodingSettings(target) && stored);
    if (!outcome.settingsFailed) {
        state_ = target;
        touched_ &= ~applied;
    }
    return outcome;
}

bool MainWindow::save(int page) {
    ServiceOutcome outcome;
    if (page == 0) {
        const int port = portFromText(sPort_->text());
        if (port == 0) {
            // The page of the box to correct is shown, whichever page was (a save on closing).
            nodeClicked(QStringLiteral("general"));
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
        outcome = SaveManagerSettings(kGeneralPage);
    } else {
        if (ckLogin_->isChecked() && !ensureAdminPassword())
            return false;
        // Only a box the user touched is written: another program's change to the other row stays.
        const auto store = [this](const char* key, QCheckBox* box, unsigned bit) {
            if (!(touched_ & bit))
                return true;
            if (!users_->setConfig(QLatin1String(key), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0")))
                return false;
            touched_ &= ~bit;
            return true;
        };
        if (!store(tn::password::kServerLoginKey, ckLogin_, kLoginRequired) ||
            !store(tn::password::kExternalOnlyKey, ckExternal_, kExternalOnly)) {
            nodeClicked(QStringLiteral("security"));
            tell(241, BoxIcon::Exclamation, 2, {users_->lastError()});
            return false;
        }
        state_.localAddrControl = cmbAccess_->currentIndex() == 1;
        // Outside the NT family the run mode is always the page's (never the service), whichever page saves.
        outcome = SaveManagerSettings(kSecurityPage | (runas_[0]->isEnabled() ? 0u : unsigned(kRunAsService)));
        outcome.serviceRemoved = false; // only the general page reports it
    }
    endOfSave(page, outcome);
    return !outcome.settingsFailed;
}

bool MainWindow::toldFailure(const ServiceOutcome& outcome) {
    if (outcome.settingsFailed)
        tell(243, BoxIcon::Exclamation, 214, {tn::places::configDir()}); // where the settings are kept
    else if (outcome.failed)
        tell(240, BoxIcon::Exclamation, 214, {outcome.detail});
    return outcome.settingsFailed || outcome.failed;
}

void MainWindow::endOfSave(int page, const ServiceOutcome& outcome) {
    if (toldFailure(outcome)) {
        if (outcome.settingsFailed)
            return; // not saved: the page keeps its changes and its Save button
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

} // namespace tn::servercfg
