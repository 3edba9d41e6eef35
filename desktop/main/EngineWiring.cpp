/*
 * Passes the main window's engine requests to one IndexEngineForm client, which it creates as its
 * own child, and re-emits that client's progress, state and completion signals as its own. The
 * library and the language that the dialogs need are read from the parent through form(). Each
 * dialog method therefore does nothing, or returns false, unless the parent is a mainForm with
 * both set. While the first-run wizard runs modally it is held in wizard_, so refresh news can
 * reach it. Each update check is a self-deleting object whose answers are re-emitted as DeskEngine
 * signals.
 */
#include "desktop/main/EngineWiring.h"

#include "desktop/engine/IndexEngineForm.h"
#include "desktop/engine/MediaFoldersForm.h"
#include "desktop/engine/SysInfoForm.h"
#include "desktop/engine/UpdateCheck.h"
#include "desktop/engine/WizardForm.h"
#include "desktop/main/MainForm.h"
#include "indexer/engine/EngineProgram.h"
#include "shared/lang/MUI.h"

#include <QDate>
#include <QLabel>
#include <QLocale>

namespace tn::desktop {

WiredDeskEngine::WiredDeskEngine(QObject* parent) : DeskEngine(parent), client_(new IndexEngineForm(this)) {
    connect(client_, &IndexEngineForm::IndexProgressChanged, this, &DeskEngine::IndexProgressChanged);
    connect(client_, &IndexEngineForm::IndexStateChanged, this, &DeskEngine::IndexStateChanged);
    connect(client_, &IndexEngineForm::IndexCompleted, this, &DeskEngine::IndexCompleted);
}

WiredDeskEngine::~WiredDeskEngine() = default;

mainForm* WiredDeskEngine::form() const {
    // qobject_cast yields null when there is no parent or the parent is not a mainForm, and every
    // caller checks for that.
    return qobject_cast<mainForm*>(parent());
}

bool WiredDeskEngine::Connect() {
    return client_->Connect();
}

bool WiredDeskEngine::Start(bool forced) {
    return client_->Start(forced);
}

bool WiredDeskEngine::Cancel() {
    return client_->Cancel();
}

bool WiredDeskEngine::Busy() const {
    return client_->Connected() ? client_->Busy() : indexer::engineRunning();
}

void WiredDeskEngine::setCompletedEventsEnabled(bool on) {
    client_->CompletedEventsEnabled = on;
}

void WiredDeskEngine::setStateEventsEnabled(bool on) {
    client_->StateEventsEnabled = on;
}

void WiredDeskEngine::setProgressEventsEnabled(bool on) {
    client_->ProgressEventsEnabled = on;
}

void WiredDeskEngine::RunFirstRunWizard(QWidget* owner) {
    mainForm* f = form();
    // A set wizard_ means a wizard is already inside exec(), whose event loop can call back here,
    // so a second wizard is not stacked on the first.
    if (!f || !f->MediaLib() || !f->MUI() || wizard_)
        return;
    wizForm wizard(client_, *f->MediaLib(), *f->MUI(), owner);
    // The first scan goes through the window's own request: its progress bar follows the run, and the run's
    // counts are shown as those of a run the window asked for.
    wizard.refreshLibrary = [f](bool forced) { return f->AskEngineRefresh(forced); };
    // wizard_ is a QPointer, so it turns null by itself if the dialog goes away, and it is cleared
    // as soon as exec() returns, before the stack object is destroyed.
    wizard_ = &wizard;
    wizard.exec();
    wizard_ = nullptr;
}

bool WiredDeskEngine::WizardOpen() const {
    return wizard_ && wizard_->isVisible();
}

void WiredDeskEngine::WizardRefreshComplete() {
    if (wizard_)
        wizard_->LibRefreshComplete();
}

void WiredDeskEngine::WizardProgress(int percent) {
    mainForm* f = form();
    if (wizard_ && f && f->MUI())
        wizard_->scanPC()->setText(f->MUI()->Text(21, {qBound(0, percent, 100)}));
}

bool WiredDeskEngine::EditMediaFolders(QWidget* owner) {
    mainForm* f = form();
    if (!f || !f->MediaLib() || !f->MUI())
        return false;
    mmFoldersForm editor(*f->MediaLib(), *f->MUI(), owner);
    editor.exec();
    // The flag is read after exec() returns, while the stack editor still exists.
    return editor.FoldersChanged;
}

void WiredDeskEngine::ShowSystemCheck(QWidget* owner) {
    mainForm* f = form();
    if (!f || !f->MUI())
        return;
    sysInfoForm check(*f->MUI(), std::nullopt, owner);
    check.exec();
}

void WiredDeskEngine::CheckForUpdates(bool automatic) {
    mainForm* f = form();
    if (!f || !f->MUI())
        return;
    // The checker deletes itself when done; as the window's child it also goes with the window.
    auto* check = new checkUpdForm(*f->MUI(), f);
    check->AutoCheck = automatic;
    connect(check, &checkUpdForm::UpdateAvailable, this,
            [this](const QString& version, const QDate& date, const QString& title, const QString& body) {
                // The date is passed on as year-month-day text, and an invalid date becomes an
                // empty string.
                Q_EMIT UpdateAvailable(
                    version, date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), title,
                    body);
            });
    connect(check, &checkUpdForm::UpdateUnAvailable, this, &DeskEngine::UpdateUnAvailable);
    // Both connections are made before Start, so an answer emitted from within Start still reaches
    // the window.
    check->Start();
}

} // namespace tn::desktop
