#pragma once
// mainForm: the tree of pages (status, general settings, security) of the server management utility.
#include "servercfg/ManagerSettings.h"
#include "servercfg/Prompter.h"
#include "servercfg/ServiceSetup.h"
#include "shared/lang/MUI.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tn::servercfg {

class ControlLink;
class Prompter;
class UserDialog;
class UserStore;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(ManagerState state, Prompter& prompter, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start: language, settings, library, controls, first status query. False when the program must end
    // (the reason has been shown).
    bool load();

    // Runs a users dialog modally; tests replace it to fill the fields and press the buttons.
    std::function<void(UserDialog&)> runDialog;

    ManagerState& state() { return state_; }
    const tn::lang::clsMUI& lang() const { return lang_; }
    ControlLink& link() { return *link_; }

    void nodeClicked(const QString& key);
    void showPage(int index);
    int visiblePage() const;
    void RefreshStatus();
    // The general (0) or security (1) page's Save button; false when nothing was saved.
    bool save(int page);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's frame and tree (MainWindow.cpp) and each page's controls (StatusPage.cpp, SettingsPages.cpp).
    void build();
    void buildStatusPage();
    void buildGeneralPage();
    void buildSecurityPage();
    bool loadLanguage();
    void fillLanguages();
    void buildTree();
    void loadUsers();
    // The user changed `what` (Setting bits, or a login box) on the page.
    void touch(int page, unsigned what);
    bool dirty(int page) const;
    // Stores the settings, those of `settings` the user touched as the window holds them.
    ServiceOutcome SaveManagerSettings(unsigned settings);
    void endOfSave(int page, const ServiceOutcome& outcome);
    // Tells what of a save failed; true when anything did.
    bool toldFailure(const ServiceOutcome& outcome);
    bool ensureAdminPassword();
    void commandButton(int index);
    void onAnswer(const QString& command, const QString& value);
    void loadServerClicked();
    // Tells the user why a server started by Load Server ended, when it ends before it answers.
    void watchStartedServer(qint64 pid, const QString& errors);
    void endStartWatch();
    std::function<void()> endStartWatch_;
    void deleteCache();
    void userButton(int index);
    void tell(int number, BoxIcon icon, int title, const QVariantList& params = {});
    bool askUser(int number, int title, const QVariantList& params = {});

    ManagerState state_;
    // What the user touched since the pages were filled or last saved: a save writes these as shown, and
    // everything else as stored then.
    unsigned touched_ = 0;
    Prompter& prompter_;
    tn::lang::clsMUI lang_;
    std::unique_ptr<UserStore> users_;
    ControlLink* link_;
    ServiceStatus svc_;

    QTreeWidget* tv1_ = nullptr;
    QFrame* iFrame_[3] = {};
    QLabel* ss_[3] = {};
    QPushButton* cmdBUT_[4] = {};
    QPushButton* loadServer_ = nullptr;
    QPushButton* delCache_ = nullptr;
    QPushButton* openLogs_ = nullptr;
    QTimer* updTimer_ = nullptr;
    QLineEdit* sPort_ = nullptr;
    QCheckBox* ckLog_ = nullptr;
    QCheckBox* chkEncode_[3] = {};
    QComboBox* cmbLang_ = nullptr;
    QCheckBox* ckBoot_ = nullptr;
    QRadioButton* runas_[2] = {};
    QPushButton* saveBUT_[2] = {};
    QComboBox* cmbAccess_ = nullptr;
    QCheckBox* ckLogin_ = nullptr;
    QFrame* uFrame_ = nullptr;
    QCheckBox* ckExternal_ = nullptr;
    QListWidget* uList_ = nullptr;
    QPushButton* usrBUT_[3] = {};
};

} // namespace tn::servercfg
