#pragma once
// The main window's engine services over the real engine client and its windows. The library and the
// language come from the main window that owns this object.
#include "desktop/main/DeskEngine.h"

#include <QPointer>

namespace tn::desktop {

class IndexEngineForm;
class mainForm;
class wizForm;

class WiredDeskEngine : public DeskEngine {
    Q_OBJECT
public:
    explicit WiredDeskEngine(QObject* parent = nullptr);
    ~WiredDeskEngine() override;

    IndexEngineForm* client() const { return client_; }

    bool Connect() override;
    bool Start(bool forced) override;
    bool Cancel() override;
    // A refresh may run while no link is up: then an engine running for this data folder counts as busy.
    bool Busy() const override;
    void setCompletedEventsEnabled(bool on) override;
    void setStateEventsEnabled(bool on) override;
    void setProgressEventsEnabled(bool on) override;

    bool HasWizard() const override { return true; }
    void RunFirstRunWizard(QWidget* owner) override;
    bool WizardOpen() const override;
    void WizardRefreshComplete() override;
    void WizardProgress(int percent) override;
    bool HasFolderEditor() const override { return true; }
    bool EditMediaFolders(QWidget* owner) override;
    bool HasSystemCheck() const override { return true; }
    void ShowSystemCheck(QWidget* owner) override;
    bool HasUpdateCheck() const override { return true; }
    void CheckForUpdates(bool automatic) override;

private:
    mainForm* form() const;

    IndexEngineForm* client_;
    QPointer<wizForm> wizard_;
};

} // namespace tn::desktop
