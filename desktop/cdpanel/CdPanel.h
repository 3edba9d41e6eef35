#pragma once
// acdFrame: the audio-CD panel the main window shows in place of the file list when an audio-CD node is
// clicked. It shows one drive's disc (track count, length, CD-database disc id and the track list), takes
// artist, album, year and genre from a CD-database lookup or the user, hands all or the selected tracks to the
// rip wizard and plays a track in the micro player. The lookup dialog, the rip wizard and the player are the
// host's: the panel reaches them through CdPanelServices.
#include "utility/controls/OvGradFrame.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class GenreListTarget;
}
namespace tn::controls {
class OvButton;
}
namespace tn::utility {
class CdWatcher;
}

namespace tn::desktop {

// What the CD-database lookup dialog (cddbForm) tells after it closed.
struct CdLookupResult {
    bool LookupSucceeded = false;
    QString CDI_ARTIST, CDI_ALBUM, CDI_YEAR, CDI_GENREDESC, CDI_CATEGORY;
    QStringList CDI_TRACK; // entry i: the title of track i + 1; missing entries read as empty titles
};

// What the rip wizard (ripWizForm) is given. CDTrackName[k - 1] and CDTrackNumber[k - 1] describe the k-th
// track handed over (k = 1 .. CDTrackCount).
struct CdRipRequest {
    QString CDAlbum, CDArtist, CDYear;
    qint32 CDGenreID = 255;
    QString CDGenreDesc;
    qint32 CDDriveIndex = 0;
    QStringList CDTrackName;
    QList<qint32> CDTrackNumber;
    qint32 CDTrackCount = 0;
};

struct CdPanelServices {
    // Shows the lookup dialog modally for the query command and returns its outcome.
    std::function<CdLookupResult(QWidget* owner, const QString& query)> lookup;
    // Shows the rip wizard modally for the request.
    std::function<void(QWidget* owner, const CdRipRequest& request)> rip;
    // Plays a CD track in the micro player: the drive's media path, the title and the 1-based track number.
    std::function<void(const QString& media, const QString& title, qint32 track)> play;
};

class CdPanel : public controls::OvGradFrame {
    Q_OBJECT
public:
    explicit CdPanel(QWidget* parent = nullptr);
    ~CdPanel() override;

    // The watcher whose list numbers the drives (may be null: no drive), the language engine for the track
    // texts (may be null: English), and the host's windows.
    void setWatcher(const utility::CdWatcher* watcher) { watcher_ = watcher; }
    void setLanguage(const lang::clsMUI* mui) { mui_ = mui; }
    void setServices(CdPanelServices services) { services_ = std::move(services); }
    CdPanelServices& services() { return services_; }
    // The genre list as the library fills it (fillGenreList with the empty entry 255 first).
    medialib::GenreListTarget* genreList() const;

    // Shows the disc of drive `drive` (1-based in the watcher's list); outside the list the panel is cleared.
    // The disc already shown keeps the panel's titles and fields.
    void FillCdPanel(qint32 drive);
    void btGetCDInfo_Click();
    // 0: rip all tracks; 1: rip the selected ones.
    void btRipCD_Click(int index);
    void tlist_DblClick();
    void acdFrame_Resize();

    // The drive shown (the frame's tag); 0 when none.
    qint32 driveIndex() const;

    // The controls, by their control names, for the host's language texts and for tests.
    QTreeWidget* tlist() const { return tlist_; }
    QGroupBox* cdiFrame() const { return cdiFrame_; }
    QLineEdit* cdiArtist() const { return cdiArtist_; }
    QLineEdit* cdiAlbum() const { return cdiAlbum_; }
    QLineEdit* cdiYear() const { return cdiYear_; }
    QComboBox* cdiGenre() const { return cdiGenre_; }
    QLabel* cdiID() const { return cdiID_; }
    QString cdiIDTag() const { return cddbQuery_; }
    QLabel* cdiLength() const { return cdiLength_; }
    QLabel* cdiTracks() const { return cdiTracks_; }
    QWidget* cdfToolbar() const { return cdfToolbar_; }
    controls::OvButton* btGetCDInfo() const { return btGetCDInfo_; }
    controls::OvButton* btRipCD(int index) const { return btRipCD_[index]; }

private:
    class Genres;
    QString trackText(qint32 track) const;

    const utility::CdWatcher* watcher_ = nullptr;
    const lang::clsMUI* mui_ = nullptr;
    CdPanelServices services_;
    QString tag_;       // the drive index as text, "" when no disc is shown
    QString media_;     // the drive's media path while its disc is shown
    QString cddbQuery_; // the tag of cdiID
    std::unique_ptr<Genres> genreTarget_;

    QTreeWidget* tlist_;
    QGroupBox* cdiFrame_;
    QLineEdit *cdiArtist_, *cdiAlbum_, *cdiYear_;
    QComboBox* cdiGenre_;
    QLabel *cdiID_, *cdiLength_, *cdiTracks_;
    QWidget* cdfToolbar_;
    controls::OvButton* btGetCDInfo_;
    controls::OvButton* btRipCD_[2];
};

} // namespace tn::desktop
