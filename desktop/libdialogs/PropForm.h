#pragma once
// propForm: the properties window of one library item. It shows the file's facts and lets the user edit the
// six tag fields and the rating; Apply (and OK) writes the changed fields, each file first and the row after,
// and tells the user when the file could not take them.
#include "medialib/metaedit/MetaEdit.h"
#include "medialib/root/LibraryItem.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tn::lang {
class clsMUI;
}
namespace tn::medialib {
class NFMediaLibrary;
}

namespace tn::desktop {

class TagWriter;
struct TagEditResult;

class propForm : public QDialog {
    Q_OBJECT
public:
    using Report = std::function<void(QWidget* parent, const QString& text, const QString& title)>;
    // The library must stay open while the window lives. `reportFailure` tells the user that tags could not
    // be written (a warning box when not given).
    explicit propForm(medialib::NFMediaLibrary& library, const tn::lang::clsMUI* mui = nullptr,
                      QWidget* parent = nullptr, Report reportFailure = {});

    // Loads the item and fills the window: a library id, or a text the library resolves (full path, file
    // name or file title). A full path of a file outside the library shows that file's own facts and tags.
    void setFile(qint64 id);
    void setFile(const QString& key);

    // 1 when closed with OK, 2 otherwise.
    qint32 DialogResult = 2;
    // An Apply ran since the item was loaded.
    bool TagsChanged = false;
    // Apply wrote the artist, or the album, into the file; never reset by the window.
    bool ArtistChanged = false;
    bool AlbumChanged = false;

    // The item as loaded, with the edits made so far.
    const medialib::NF_AUDIOITEM& item() const { return item_; }

    // The Apply button's action: starts writing the marked fields, off the window's thread; the window takes
    // no edits and does not close until applyFinished. Fields a file or the row refused stay marked and Apply
    // stays available.
    void Apply();
    // An Apply is writing.
    bool writing() const { return writing_; }

Q_SIGNALS:
    // An Apply has ended; `ok` when every marked field was written.
    void applyFinished(bool ok);

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowItem();
    bool MarkChanged(QWidget* control);
    bool marked(const QWidget* control) const;
    void setMark(QWidget* control, bool on);
    void okClicked();
    void applied(const TagEditResult& result, int triedFields);
    // What the user is told of the fields not written (named by their captions) and of a rating not stored.
    QString failureText(const TagEditResult& result, const QStringList& notWritten, int triedFields) const;
    void bindTagBox(QLineEdit* box, QString medialib::NF_AUDIOITEM_ID3NFO::*field);
    void loadOutsideFile(const QString& path);
    void enableTabs();

    medialib::NFMediaLibrary& library_;
    const tn::lang::clsMUI* mui_;
    Report reportFailure_;
    medialib::NF_AUDIOITEM item_;
    bool loading_ = false;
    bool writing_ = false;
    bool closeWhenWritten_ = false;
    TagWriter* writer_;

    QLabel* icn_;
    QLineEdit* ffFilename_;
    QLineEdit* ffLocation_;
    QLabel* ffType_;
    QTabWidget* SSTab1_;
    QLabel *ffSize_, *ffCreated_, *ffModified_, *ffAccessed_;
    QLabel *ffBitrate_, *ffFreq_, *ffDuration_;
    QLabel* imgCover_;
    QLineEdit *idTitle_, *idArtist_, *idAlbum_, *idTrack_, *idYear_, *idGenre_;
    QComboBox* cmbGenre_;
    QComboBox* cmbRating_;
    QLabel *ffAdded_, *ffUpdated_, *ffPCount_;
    QPushButton* okBut_;
    QPushButton* cancelBUT_;
    QPushButton* applyBUT_;
    // The tag boxes in the order Apply writes them, each with the caption that names it and its field.
    struct TagBox {
        QWidget* control;
        QLabel* caption;
        medialib::ID3TAG_ID tag;
    };
    std::array<TagBox, 6> tagBoxes_;
};

// The picture of a file type ("mp3", "wma", "wav"; any letter case) for the properties window; a null
// picture for another type.
QPixmap FileTypePicture(const QString& type);

} // namespace tn::desktop
