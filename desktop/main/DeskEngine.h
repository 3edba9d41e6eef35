#pragma once
// What the main window needs of the indexing-engine client and of the windows that come with it (first-run
// wizard, media-folder editor, system check, update check). This default does nothing and reports every
// service as not available; the program wires the real client in by giving the window another DeskEngine.
#include <QObject>
#include <QString>

class QWidget;

namespace tn::desktop {

class DeskEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DeskEngine() override = default;

    // Connects to the engine (starting it when it can); false when it cannot be reached.
    virtual bool Connect() { return false; }
    // Asks the engine for a refresh; false when it could not be asked.
    virtual bool Start(bool /*forced*/) { return false; }
    // Asks a running refresh to stop; false when none could be asked.
    virtual bool Cancel() { return false; }
    // The engine runs a refresh now.
    virtual bool Busy() const { return false; }
    virtual void setCompletedEventsEnabled(bool) {}
    virtual void setStateEventsEnabled(bool) {}
    virtual void setProgressEventsEnabled(bool) {}

    // The windows that come with the client: whether they exist, and running them modally over `owner`.
    virtual bool HasWizard() const { return false; }
    virtual void RunFirstRunWizard(QWidget* /*owner*/) {}
    // True when the wizard is open (library refresh news is passed to it).
    virtual bool WizardOpen() const { return false; }
    virtual void WizardRefreshComplete() {}
    virtual void WizardProgress(int /*percent*/) {}
    virtual bool HasFolderEditor() const { return false; }
    // Shows the media-folder editor; true when the folders changed.
    virtual bool EditMediaFolders(QWidget* /*owner*/) { return false; }
    virtual bool HasSystemCheck() const { return false; }
    virtual void ShowSystemCheck(QWidget* /*owner*/) {}
    virtual bool HasUpdateCheck() const { return false; }
    // Starts an update check; `automatic` keeps a failure silent.
    virtual void CheckForUpdates(bool /*automatic*/) {}

Q_SIGNALS:
    void IndexProgressChanged(qint16 progress);
    void IndexStateChanged(qint16 state, const QString& stateMessage);
    void IndexCompleted(qint32 filesScanned, qint32 filesAdded, qint32 filesUpdated, qint32 filesRemoved);
    void UpdateAvailable(const QString& version, const QString& releaseDate, const QString& title,
                         const QString& body);
    void UpdateUnAvailable(bool requestFailed, const QString& failureReason);
};

} // namespace tn::desktop
