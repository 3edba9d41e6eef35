#pragma once
// The CD rip wizard: page 1 takes the output format, target folder, subfolder, file-name pattern and whether
// the files join the library; page 2 lists each track's file and status and runs the rip (RipPipeline) with
// its progress. The caller fills the disc members, exec()s the window and drops it; the choices are kept in
// the desktop settings (CD-Rip) when the window goes.
#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}
namespace tn::controls {
class OvButton;
class OvGradFrame;
class OvProgressBar;
} // namespace tn::controls

namespace tn::desktop {

class RipPipeline;

constexpr int kMaxRipTracks = 200;

class ripWizForm : public QDialog {
    Q_OBJECT
public:
    // The library gets the target folder after a run when asked; it may be null (no library update).
    ripWizForm(const tn::lang::clsMUI& mui, tn::medialib::NFMediaLibrary* library, QWidget* parent = nullptr);
    // Saves the choices.
    ~ripWizForm() override;

    qint32 CDTrackCount = 0;
    QString CDAlbum, CDArtist, CDYear;
    qint32 CDGenreID = 255;
    QString CDGenreDesc;
    qint32 CDDriveIndex = 1;
    // Index 0 to 199; std::out_of_range beyond. The name is stored trimmed, the number as the whole number
    // its trimmed text gives.
    QString CDTrackName(int index) const;
    void setCDTrackName(int index, const QString& name);
    qint32 CDTrackNumber(int index) const;
    void setCDTrackNumber(int index, const QVariant& number);

    // Seams for the dialogs it opens: the cancel question (true for Yes), the folder browser ("" when
    // cancelled), the encoder settings for an output format, and a critical message.
    std::function<bool(const QString& text, const QString& title)> askYesNo;
    std::function<QString(const QString& title)> browseFolder;
    std::function<void(int fileType)> openEncoderSettings;
    std::function<void(const QString& text, const QString& title)> showCritical;

    // The controls, for the tests and the language texts.
    QComboBox* fType() const { return fType_; }
    QLineEdit* oFolder() const { return oFolder_; }
    QLineEdit* fName() const { return fName_; }
    QCheckBox* chk1() const { return chk1_; }
    QCheckBox* chk2() const { return chk2_; }
    QTreeWidget* llist() const { return llist_; }
    tn::controls::OvButton* nextBUT() const { return nextBUT_; }
    tn::controls::OvButton* backBUT() const { return backBUT_; }
    tn::controls::OvButton* cancelBUT() const { return cancelBUT_; }
    tn::controls::OvButton* encSetBut() const { return encSetBut_; }
    tn::controls::OvProgressBar* pb1() const { return pb1_; }
    tn::controls::OvProgressBar* pb2() const { return pb2_; }
    QWidget* pbFrame() const;
    bool onPage2() const;
    bool running() const;

    void nextClicked();
    void backClicked();
    void cancelClicked();
    void browseClicked();
    // Ends the window as Cancel does; during a run it stops the run first.
    void reject() override;

Q_SIGNALS:
    // A run ended; cancelled tells which way.
    void runFinished(bool cancelled);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormLoad();
    void PrepareTrackList();
    void RunRip();
    void showPage(int page);
    QTreeWidgetItem* rowOf(qint32 track) const;
    void setRowStatus(qint32 track, int textNumber, qint32 color);
    void runEnded(bool cancelled);
    void saveSettings();

    const tn::lang::clsMUI& mui_;
    tn::medialib::NFMediaLibrary* library_;
    std::array<QString, kMaxRipTracks> trackNames_{};
    std::array<qint32, kMaxRipTracks> trackNumbers_{};
    bool loaded_ = false, finished_ = false;
    int saved_ = 0; // tracks of the run whose files are in the folder
    RipPipeline* pipeline_;

    std::array<tn::controls::OvGradFrame*, 2> wFrame_{};
    QComboBox* fType_;
    tn::controls::OvButton* encSetBut_;
    QLineEdit* oFolder_;
    tn::controls::OvButton* browseBUT_;
    QLineEdit* fName_;
    tn::controls::OvButton* sDefBut_;
    QCheckBox* chk1_;
    QCheckBox* chk2_;
    QTreeWidget* llist_;
    tn::controls::OvGradFrame* pbFrame_;
    tn::controls::OvProgressBar* pb1_;
    tn::controls::OvProgressBar* pb2_;
    tn::controls::OvButton* backBUT_;
    tn::controls::OvButton* nextBUT_;
    tn::controls::OvButton* cancelBUT_;
};

} // namespace tn::desktop
