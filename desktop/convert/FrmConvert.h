#pragma once
// frmConvert: the modal converter window. The main window queues library files with AddFile and shows it;
// the user picks the output type, where and under which name the results go, tags to set by hand, and
// whether to delete the sources and add the results to the library; Next converts on the progress page.
// When the run ends, or Cancel is pressed before it, the window hides itself and the main window reads
// LibraryChanged.
#include "desktop/convert/ConversionRun.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QVector>

#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace tn::controls {
class OvProgressBar;
}
namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}

namespace tn::desktop {

struct AppSettings;

class frmConvert : public QDialog {
    Q_OBJECT
public:
    // How the window asks and tells the user: message boxes and the folder browser unless given.
    struct Prompts {
        std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons)>
            message;
        // The chosen folder; "" when the user cancelled.
        std::function<QString(QWidget* parent, const QString& title)> browseFolder;
    };

    struct ConvertItem {
        QString Folder;   // up to and including the last "/"
        QString FullPath; // as passed to AddFile
        QString Title;    // FileName up to its last "."
        QString FileName;
    };

    explicit frmConvert(tn::medialib::NFMediaLibrary* library, AppSettings& settings,
                        const tn::lang::clsMUI* mui = nullptr, QWidget* parent = nullptr, Prompts prompts = {});
    ~frmConvert() override;

    // Queues an existing file once (paths compare exactly); anything else is skipped without a message.
    void AddFile(const QString& path);
    // True once the run deleted a source from the library or added a result to it.
    bool LibraryChanged = false;

    const QVector<ConvertItem>& Queue() const { return queue_; }
    int QueueCount() const { return int(queue_.size()); }
    // Files converted at once; 0 (the default) for one per processor core.
    void setParallel(int files) { parallel_ = files; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateOptionStates();
    void optClicked(int index);
    void chk1Clicked();
    void chk2Clicked();
    void deleteRule();
    void browseClicked();
    void encSetClicked();
    void nextClicked();
    void cancelClicked();
    void RunConversion();
    void runFinished();
    void showStatus(int row, RowStatus status);
    // Why the failed row's file was not converted, in the user's language; "" without a language.
    QString failureReason(int row, const ConversionFailure& why) const;
    // A text of the loaded language; the English one without a language.
    QString text(int number, const char* english) const;
    QString shownStatus(RowStatus status) const;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons);

    tn::medialib::NFMediaLibrary* library_;
    AppSettings& settings_;
    const tn::lang::clsMUI* mui_;
    Prompts prompts_;
    QVector<ConvertItem> queue_;
    bool firstActivation_ = true;
    int parallel_ = 0;
    ConversionRun* run_ = nullptr;

    QFrame* frame1_;
    QFrame* frame2_;
    QLineEdit* fTitle_;
    QComboBox* fType_;
    QPushButton* encSetBut_;
    QLineEdit* fPath_;
    QPushButton* browseBUT_;
    QCheckBox* chk1_;
    QCheckBox* chk2_;
    QCheckBox* opt_[5];
    QLineEdit* fText_[4];
    QComboBox* cmbGenre_;
    QCheckBox* chk6_;
    QCheckBox* chk5_;
    QTreeWidget* llist_;
    tn::controls::OvProgressBar* pb1_;
    tn::controls::OvProgressBar* pb2_;
    QLabel* waitLabel_;
    QPushButton* nextBUT_;
    QPushButton* cancelBUT_;
};

} // namespace tn::desktop
