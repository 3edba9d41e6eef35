/*
 * Properties dialog for one audio item, either a library row or a file on disk, with General,
 * Id3/Tag and Library tabs. setFile loads item_ from the library (or, for a path the library does
 * not know, from the file itself). ShowItem then fills every control with loading_ set, and
 * enableTabs chooses which tabs can be used. Each user edit goes straight into item_ and marks its
 * control through a dynamic property. Apply turns the marked fields into a TagChanges and hands it
 * to the TagWriter, whose callback runs applied to unmark what was written, report the rest and
 * close the window when OK started the write.
 */
#include "desktop/libdialogs/PropForm.h"

#include "desktop/libdialogs/TagEdits.h"
#include "desktop/services/Helpers.h"
#include "medialib/refresh/MediaReaders.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/datetime/DateTime.h"
#include "shared/lang/MUI.h"
#include "shared/textpath/TextPath.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/WindowText.h"
#include "utility/fileinfo/FileInfo.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace tn::desktop {

using medialib::NF_AUDIOITEM;
using medialib::NF_AUDIOITEM_ID3NFO;

namespace {

// Tab indexes follow the order in which the constructor adds the pages.
constexpr int kTabGeneral = 0, kTabTags = 1, kTabLibrary = 2;
// Name of the dynamic property that holds "X" on an edited control. marked and setMark are the
// only readers and writers of it in this file.
const char* const kMarkProperty = "Tag";

QString longDate(const QDateTime& when) {
    // The zero date stands for "no date".
    if (!when.isValid() || when == medialib::noDate())
        return {};
    // Formatted as a date only, in the default locale's long form; the time of day is dropped.
    return QLocale().toString(when.date(), QLocale::LongFormat);
}

// Parses the date text that the file-info lookup returns and formats it the way longDate does.
QString longDateOfText(const QString& text) {
    return longDate(datetime::parseDateTimeText(text));
}

// A selectable value label whose text ShowItem fills in later.
QLabel* value(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QLabel* caption(QWidget* parent, const char* name, const char* text) {
    auto* l = new QLabel(QLatin1String(text), parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

QLineEdit* textBox(QWidget* parent, const char* name, bool readOnly = false) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(readOnly);
    return e;
}

} // namespace

// Matching ignores case, so "MP3" and "mp3" both give the blue icon. Any other type, including an
// empty one, returns a null pixmap, which leaves icn_ blank.
QPixmap FileTypePicture(const QString& type) {
    const QString t = type.toLower();
    QColor band;
    if (t == QLatin1String("mp3"))
        band = QColor(0x2f, 0x6f, 0xc0);
    else if (t == QLatin1String("wma"))
        band = QColor(0xd0, 0x7a, 0x1a);
    else if (t == QLatin1String("wav"))
        band = QColor(0x3a, 0x9a, 0x4a);
    else
        return {};
    // A sheet of paper with a folded corner and the type on a coloured band.
    QPixmap pm(32, 32);
    // The pixmap is cleared to transparent first so that only the sheet covers the dialog
    // background.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QPolygonF sheet{{5, 1}, {21, 1}, {28, 8}, {28, 31}, {5, 31}};
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    // These two lines draw the fold across the cut corner between (21,1) and (28,8).
    p.drawLine(QPointF(21, 1), QPointF(21, 8));
    p.drawLine(QPointF(21, 8), QPointF(28, 8));
    // The band runs from x 2 to 28, past the sheet's left edge, and the type text is centred in
    // the same rectangle.
    p.fillRect(QRectF(2, 15, 26, 11), band);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 15, 26, 11), Qt::AlignCenter, t.toUpper());
    return pm;
}

propForm::propForm(medialib::NFMediaLibrary& library, const tn::lang::clsMUI* mui, QWidget* parent,
                   Report reportFailure)
    : QDialog(parent), library_(library), mui_(mui), reportFailure_(std::move(reportFailure)),
      writer_(new TagWriter(this)) {
    setObjectName(QStringLiteral("propForm"));
    setWindowTitle(QStringLiteral("Properties"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Falls back to a warning box, so applied can call reportFailure_ without checking it.
    if (!reportFailure_)
        reportFailure_ = [](QWidget* parent, const QString& text, const QString& title) {
            QMessageBox::warning(parent, title, text);
        };

    icn_ = new QLabel(this);
    icn_->setObjectName(QStringLiteral("icn"));
    icn_->setFixedSize(32, 32);
    ffFilename_ = textBox(this, "ffFilename", true);
    ffLocation_ = textBox(this, "ffLocation", true);
    // Facts to read or copy, not stops on the way to the edits.
    ffFilename_->setFocusPolicy(Qt::ClickFocus);
    ffLocation_->setFocusPolicy(Qt::ClickFocus);
    ffType_ = value(this, "ffType");
    auto* top = new QGridLayout;
    top->addWidget(icn_, 0, 0, 2, 1, Qt::AlignTop);
    top->addWidget(ffFilename_, 0, 1);
    top->addWidget(ffType_, 0, 2);
    top->addWidget(ffLocation_, 1, 1, 1, 2);
    top->setColumnStretch(1, 1);

    SSTab1_ = new QTabWidget(this);
    SSTab1_->setObjectName(QStringLiteral("SSTab1"));

    auto* general = new QWidget;
    general->setObjectName(QStringLiteral("General"));
    auto* gForm = new QFormLayout;
    ffSize_ = value(general, "ffSize");
    ffCreated_ = value(general, "ffCreated");
    ffModified_ = value(general, "ffModified");
    ffAccessed_ = value(general, "ffAccessed");
    ffBitrate_ = value(general, "ffBitrate");
    ffFreq_ = value(general, "ffFreq");
    ffDuration_ = value(general, "ffDuration");
    gForm->addRow(caption(general, "Label1", "Size:"), ffSize_);
    gForm->addRow(caption(general, "Label2", "Created:"), ffCreated_);
    gForm->addRow(caption(general, "Label3", "Modified:"), ffModified_);
    gForm->addRow(caption(general, "Label4", "Accessed:"), ffAccessed_);
    gForm->addRow(caption(general, "Label5", "Bit rate:"), ffBitrate_);
    gForm->addRow(caption(general, "Label6", "Frequency:"), ffFreq_);
    gForm->addRow(caption(general, "Label7", "Duration:"), ffDuration_);
    imgCover_ = new QLabel(general);
    imgCover_->setObjectName(QStringLiteral("imgCover"));
    imgCover_->setFixedSize(120, 120);
    imgCover_->setAlignment(Qt::AlignCenter);
    // Stays hidden until ShowItem finds an album-art image that loads.
    imgCover_->hide();
    auto* gRow = new QHBoxLayout(general);
    gRow->addLayout(gForm, 1);
    gRow->addWidget(imgCover_, 0, Qt::AlignTop);
    SSTab1_->addTab(general, QStringLiteral("General"));

    auto* tags = new QWidget;
    tags->setObjectName(QStringLiteral("Tags"));
    auto* tForm = new QFormLayout(tags);
    idTitle_ = textBox(tags, "idTitle");
    idArtist_ = textBox(tags, "idArtist");
    idAlbum_ = textBox(tags, "idAlbum");
    idTrack_ = textBox(tags, "idTrack");
    idYear_ = textBox(tags, "idYear");
    // Read-only: the genre text changes only through the picker or through Backspace/Delete in
    // eventFilter, never by typing.
    idGenre_ = textBox(tags, "idGenre", true);
    cmbGenre_ = new QComboBox(tags);
    cmbGenre_->setObjectName(QStringLiteral("cmbGenre"));
    QLabel* cTitle = caption(tags, "Label8", "Title:");
    tForm->addRow(cTitle, idTitle_);
    QLabel* cArtist = caption(tags, "Label9", "Artist:");
    tForm->addRow(cArtist, idArtist_);
    QLabel* cAlbum = caption(tags, "Label10", "Album:");
    tForm->addRow(cAlbum, idAlbum_);
    QLabel* cTrack = caption(tags, "Label11", "Track:");
    tForm->addRow(cTrack, idTrack_);
    QLabel* cYear = caption(tags, "Label12", "Year:");
    tForm->addRow(cYear, idYear_);
    auto* genreRow = new QHBoxLayout;
    genreRow->addWidget(idGenre_, 1);
    genreRow->addWidget(cmbGenre_, 1);
    QLabel* cGenre = caption(tags, "Label13", "Genre:");
    tForm->addRow(cGenre, genreRow);
    // Links each tag control to its caption and tag id. applied uses the caption to name refused
    // fields, and Apply and ShowItem walk this list to count or clear marks.
    tagBoxes_ = {{{idAlbum_, cAlbum, medialib::TAG_ALBUM},
                  {idArtist_, cArtist, medialib::TAG_ARTIST},
                  {idGenre_, cGenre, medialib::TAG_GENRE},
                  {idTitle_, cTitle, medialib::TAG_TITLE},
                  {idTrack_, cTrack, medialib::TAG_TRACK},
                  {idYear_, cYear, medialib::TAG_YEAR}}};
    SSTab1_->addTab(tags, QStringLiteral("Id3/Tag"));

    auto* libPage = new QWidget;
    libPage->setObjectName(QStringLiteral("Library"));
    auto* lForm = new QFormLayout(libPage);
    cmbRating_ = new QComboBox(libPage);
    cmbRating_->setObjectName(QStringLiteral("cmbRating"));
    // The index equals the rating: the empty entry at index 0 is rating 0 and index 3 is rating 3,
    // which is why the rating handler stores the index directly.
    cmbRating_->addItems({QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                          QStringLiteral("4"), QStringLiteral("5")});
    ffAdded_ = value(libPage, "ffAdded");
    ffUpdated_ = value(libPage, "ffUpdated");
    ffPCount_ = value(libPage, "ffPCount");
    lForm->addRow(caption(libPage, "Label14", "Rating:"), cmbRating_);
    lForm->addRow(caption(libPage, "Label15", "Added:"), ffAdded_);
    lForm->addRow(caption(libPage, "Label16", "Last review:"), ffUpdated_);
    lForm->addRow(caption(libPage, "Label17", "Play count:"), ffPCount_);
    SSTab1_->addTab(libPage, QStringLiteral("Library"));

    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    okBut_ = pair.okBut;
    cancelBUT_ = pair.cancelBUT;
    applyBUT_ = new QPushButton(QStringLiteral("&Apply"), this);
    applyBUT_->setObjectName(QStringLiteral("applyBUT"));
    // Apply stays off until an edit marks a control.
    applyBUT_->setEnabled(false);
    QHBoxLayout* buttons = tn::controls::OkCancelRow(pair);
    buttons->addWidget(applyBUT_);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addWidget(SSTab1_, 1);
    outer->addLayout(buttons);
    setMinimumWidth(460);

    tn::controls::localizeWindow(mui_, this);
    loading_ = true;
    fillGenreList(library_, cmbGenre_, true);
    loading_ = false;

    // Each bound box copies its trimmed text into the matching Id3_ field on every user edit.
    bindTagBox(idTitle_, &NF_AUDIOITEM_ID3NFO::Title);
    bindTagBox(idArtist_, &NF_AUDIOITEM_ID3NFO::Artist);
    bindTagBox(idAlbum_, &NF_AUDIOITEM_ID3NFO::Album);
    bindTagBox(idTrack_, &NF_AUDIOITEM_ID3NFO::Track);
    bindTagBox(idYear_, &NF_AUDIOITEM_ID3NFO::Year);
    // Choosing a genre copies its name into idGenre_. That box's own handler then records both the
    // number and the text.
    connect(cmbGenre_, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_)
            idGenre_->setText(cmbGenre_->currentText());
    });
    connect(idGenre_, &QLineEdit::textChanged, this, [this] {
        if (!MarkChanged(idGenre_))
            return;
        // The number comes from the picker's user data. An entry without data, or a value outside
        // 0 to 255, is stored as 255; for example, data 17 stores 17 and data 300 stores 255.
        const int genre = cmbGenre_->currentData(Qt::UserRole).isValid()
                              ? cmbGenre_->currentData(Qt::UserRole).toInt()
                              : 255;
        item_.Id3_.Genre = quint8(genre >= 0 && genre <= 255 ? genre : 255);
        item_.Id3_.GenreDesc = idGenre_->text().trimmed();
    });
    idGenre_->installEventFilter(this);
    connect(cmbRating_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (MarkChanged(cmbRating_))
            item_.Lib_.Rating = index;
    });
    connect(applyBUT_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(okBut_, &QPushButton::clicked, this, &propForm::okClicked);
    connect(cancelBUT_, &QPushButton::clicked, this, &propForm::reject);
}

// field points to a QString member of the tag block, so one handler shape serves every text box.
// MarkChanged returns false during ShowItem, so filling the boxes neither marks them nor writes
// back.
void propForm::bindTagBox(QLineEdit* box, QString NF_AUDIOITEM_ID3NFO::*field) {
    connect(box, &QLineEdit::textChanged, this, [this, box, field] {
        if (MarkChanged(box))
            item_.Id3_.*field = box->text().trimmed();
    });
}

bool propForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == idGenre_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            // Clears the genre: the picker's empty entry stands for no genre.
            if (cmbGenre_->currentIndex() != 0)
                cmbGenre_->setCurrentIndex(0);
            // Both steps are guarded so they fire no signal when the genre is already empty.
            // Either change reaches the textChanged handler, which marks the genre as edited.
            if (!idGenre_->text().isEmpty())
                idGenre_->clear();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void propForm::setFile(qint64 id) {
    // Looks the item up by library id. ShowItem and enableTabs run on whatever the lookup returns.
    item_ = library_.Item(id);
    ShowItem();
    enableTabs();
}

void propForm::setFile(const QString& key) {
    item_ = library_.Item(key);
    // Only a key that contains a slash and is not a library row is read from disk, using the
    // trimmed key as the path.
    if (item_.Lib_.ID < 1 && key.contains(u'/'))
        loadOutsideFile(key.trimmed());
    ShowItem();
    enableTabs();
}

void propForm::loadOutsideFile(const QString& path) {
    const QFileInfo fi(path);
    // A missing path or a folder leaves item_ as the library lookup returned it.
    if (!fi.isFile())
        return;
    NF_AUDIOITEM it;
    it.File_.Path = path;
    it.File_.Name = fi.fileName();
    it.File_.Title = fi.completeBaseName();
    // The type is the suffix in upper case, so "song.mp3" gives "MP3", the form that the checks
    // here and in enableTabs compare against.
    it.File_.Type = fi.suffix().toUpper();
    it.File_.Size = fi.size();
    // Only these three types are read for tags and stream facts; any other type keeps just the
    // name, title, type and size.
    if (it.File_.Type == QLatin1String("MP3") || it.File_.Type == QLatin1String("WMA") ||
        it.File_.Type == QLatin1String("WAV")) {
        medialib::MediaReaders readers;
        const medialib::MediaFacts f = readers.read(it.File_.Type, path);
        it.Id3_.Album = f.album;
        it.Id3_.Artist = f.artist;
        it.Id3_.Title = f.title;
        it.Id3_.Track = f.track;
        it.Id3_.Year = f.year;
        // Narrowed to quint8 the same way as in the genre handler: anything outside 0 to 255
        // becomes 255.
        it.Id3_.Genre = quint8(f.genreId >= 0 && f.genreId <= 255 ? f.genreId : 255);
        it.Id3_.GenreDesc = f.genreDesc;
        it.Media_.Bitrate = qint32(f.bitrate);
        it.Media_.BitrateDesc = textpath::FormatBitrate(f.bitrate);
        it.Media_.Frequency = qint32(f.frequency);
        it.Media_.FrequencyDesc = textpath::FormatFrequency(double(f.frequency));
        it.Media_.Duration = f.duration;
        it.Media_.DurationDesc = textpath::FormatDuration(f.duration);
    }
    // Replaces item_ as a whole, so nothing from the library lookup is kept.
    item_ = it;
}

void propForm::enableTabs() {
    // Each new file opens on the General tab.
    SSTab1_->setCurrentIndex(kTabGeneral);
    // The Library tab needs a library row (ID above 0). The Tags tab needs an MP3 or WMA type, so
    // a WAV file never gets an editable Tags tab.
    SSTab1_->setTabEnabled(kTabLibrary, item_.Lib_.ID > 0);
    SSTab1_->setTabEnabled(kTabTags,
                           item_.File_.Type == QLatin1String("WMA") || item_.File_.Type == QLatin1String("MP3"));
}

void propForm::ShowItem() {
    // loading_ stays set until the end, so none of the setText or setCurrentIndex calls below mark
    // a control or write into item_.
    TagsChanged = false;
    loading_ = true;
    icn_->setPixmap(FileTypePicture(item_.File_.Type));
    ffFilename_->setText(item_.File_.Name);
    const QString folder = FolderOf(item_.File_.Path);
    ffLocation_->setText(folder.isEmpty() ? QString() : textpath::NormalizePath(folder, true));
    ffType_->setText(item_.File_.Type);

    imgCover_->hide();
    imgCover_->clear();
    // Album art is looked up only for library rows. A path that does not load as an image keeps
    // the cover hidden.
    const QString art = item_.Lib_.ID > 0 ? library_.AlbumArt(qint64(item_.Lib_.ID)) : QString();
    if (!art.isEmpty()) {
        const QPixmap cover(art);
        if (!cover.isNull()) {
            imgCover_->setPixmap(
                cover.scaled(imgCover_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            imgCover_->show();
        }
    }

    ffSize_->clear();
    ffCreated_->clear();
    ffModified_->clear();
    ffAccessed_->clear();
    // Size and dates are read from the file on disk, not from item_. The labels stay empty when
    // the path is empty or the file does not exist.
    if (!item_.File_.Path.isEmpty()) {
        utility::ovkFileInfo info;
        info.setPath(item_.File_.Path);
        if (info.Exists()) {
            const qint64 size = info.InfoItem(utility::FI_SIZE).toLongLong();
            const QString desc = info.InfoItem(utility::FI_SIZEDESC).toString();
            // Sizes of 1024 bytes or more add the exact count, so 2048 shows as "<desc> (2048
            // bytes)"; smaller sizes show the description alone.
            ffSize_->setText(size >= 1024 ? QStringLiteral("%1 (%2 bytes)").arg(desc).arg(size) : desc);
            ffCreated_->setText(longDateOfText(info.InfoItem(utility::FI_DATETIME_CREATION).toString()));
            ffModified_->setText(longDateOfText(info.InfoItem(utility::FI_DATETIME_MODIFIED).toString()));
            ffAccessed_->setText(longDateOfText(info.InfoItem(utility::FI_DATETIME_LASTACCESSED).toString()));
        }
    }

    idAlbum_->setText(item_.Id3_.Album);
    idArtist_->setText(item_.Id3_.Artist);
    idGenre_->setText(item_.Id3_.GenreDesc);
    idTitle_->setText(item_.Id3_.Title);
    idTrack_->setText(item_.Id3_.Track);
    idYear_->setText(item_.Id3_.Year);

    // Zero or negative stream values show as empty rather than as their description.
    ffBitrate_->setText(item_.Media_.Bitrate >= 1 ? item_.Media_.BitrateDesc : QString());
    ffFreq_->setText(item_.Media_.Frequency >= 1 ? item_.Media_.FrequencyDesc : QString());
    ffDuration_->setText(item_.Media_.Duration > 0 ? item_.Media_.DurationDesc : QString());

    // Starts at the empty entry, so a genre number outside the range checked below, or one not in
    // the list, shows no selection.
    cmbGenre_->setCurrentIndex(0);
    if (item_.Id3_.Genre <= 147) {
        for (int i = 0; i < cmbGenre_->count(); ++i)
            if (cmbGenre_->itemData(i, Qt::UserRole).toInt() == item_.Id3_.Genre) {
                cmbGenre_->setCurrentIndex(i);
                break;
            }
    }

    cmbRating_->setCurrentIndex(0);
    if (item_.Lib_.ID < 1) {
        ffAdded_->clear();
        ffUpdated_->clear();
        ffPCount_->clear();
    } else {
        // A rating outside 0 to 5 leaves the empty entry.
        if (item_.Lib_.Rating >= 0 && item_.Lib_.Rating <= 5)
            cmbRating_->setCurrentIndex(item_.Lib_.Rating);
        ffAdded_->setText(longDate(item_.Lib_.DateAdded));
        ffUpdated_->setText(longDate(item_.Lib_.LastReview));
        ffPCount_->setText(QString::number(item_.Lib_.PlayCount));
    }
    // Marks left over from the previous item are cleared here, so the new item starts with nothing
    // to apply.
    for (const TagBox& b : tagBoxes_)
        setMark(b.control, false);
    setMark(cmbRating_, false);
    applyBUT_->setEnabled(false);
    loading_ = false;
}

bool propForm::marked(const QWidget* control) const {
    // True only for the exact text "X" that setMark writes.
    return control->property(kMarkProperty).toString() == QLatin1String("X");
}

void propForm::setMark(QWidget* control, bool on) {
    control->setProperty(kMarkProperty, on ? QStringLiteral("X") : QString());
}

// Returns false while loading_ is set, so the callers skip both the mark and the write into item_.
// Otherwise it marks the control and enables Apply.
bool propForm::MarkChanged(QWidget* control) {
    if (loading_)
        return false;
    setMark(control, true);
    applyBUT_->setEnabled(true);
    return true;
}

void propForm::Apply() {
    if (writing_)
        return;
    TagChanges changes;
    // Only marked controls go into the change set, carrying the values their handlers already
    // stored in item_.
    const auto take = [this](QWidget* box, const QString& value) -> std::optional<QString> {
        return marked(box) ? std::optional<QString>(value) : std::nullopt;
    };
    changes.album = take(idAlbum_, item_.Id3_.Album);
    changes.artist = take(idArtist_, item_.Id3_.Artist);
    if (marked(idGenre_)) {
        changes.genre = item_.Id3_.Genre;
        changes.genreDesc = item_.Id3_.GenreDesc;
    }
    changes.title = take(idTitle_, item_.Id3_.Title);
    changes.track = take(idTrack_, item_.Id3_.Track);
    changes.year = take(idYear_, item_.Id3_.Year);
    // A rating belongs to the library row; a file outside the library keeps none.
    if (marked(cmbRating_) && item_.Lib_.ID > 0)
        changes.rating = item_.Lib_.Rating;
    // Counts marked tag boxes only, not the rating, so failureText can tell a partial write from a
    // complete failure.
    int tried = 0;
    for (const TagBox& b : tagBoxes_)
        tried += marked(b.control) ? 1 : 0;
    // With nothing to write, applied runs at once with an empty result and zero tried, which
    // clears the marks and settles a pending OK request.
    if (changes.isEmpty()) {
        applied({}, 0);
        return;
    }

    TagTarget target;
    // Uses id 0 for a file outside the library; the path is passed in every case.
    target.id = item_.Lib_.ID >= 1 ? item_.Lib_.ID : 0;
    target.path = item_.File_.Path;
    // The edits stay as they are until the write has ended: its result decides which stay marked.
    writing_ = true;
    // The tabs and all three buttons stay disabled until applied turns them back on.
    SSTab1_->setEnabled(false);
    for (QPushButton* b : {okBut_, cancelBUT_, applyBUT_})
        b->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // The callback carries tried along, so applied can compare it with the number of refused
    // fields.
    writer_->write(library_.Database(), tagEdits(library_, {target}, changes), TagEditTexts::of(mui_), this,
                   [this, tried](const TagEditResult& result) { applied(result, tried); });
}

void propForm::applied(const TagEditResult& result, int triedFields) {
    // Runs once per Apply that gets this far, either from the writer's callback or directly when
    // there was nothing to write.
    writing_ = false;
    unsetCursor();
    SSTab1_->setEnabled(true);
    okBut_->setEnabled(true);
    // Apply is not re-enabled here; further down it comes back on only when the write did not
    // fully succeed.
    cancelBUT_->setEnabled(true);
    if (result.albumWritten)
        AlbumChanged = true;
    if (result.artistWritten)
        ArtistChanged = true;
    // Fields the file refused stay marked, so Apply or OK can try them again.
    QStringList notWritten;
    for (const TagBox& b : tagBoxes_) {
        // The genre box also counts as refused when only its text form failed.
        const bool refused = result.failedFields.contains(b.tag) ||
                             (b.tag == medialib::TAG_GENRE && result.failedFields.contains(medialib::TAG_GENRESTRING));
        setMark(b.control, refused);
        if (refused)
            notWritten << b.caption->text().remove(u'&').remove(u':').trimmed();
    }
    setMark(cmbRating_, !result.ratingFailure.isEmpty());
    // Set after every write attempt, whatever its outcome.
    TagsChanged = true;
    applyBUT_->setEnabled(!result.ok());
    if (!result.ok())
        reportFailure_(this, failureText(result, notWritten, triedFields),
                       tn::controls::windowText(mui_, 7402, QStringLiteral("Properties")));
    // std::exchange clears the OK request in every case. A failed write started by OK therefore
    // leaves the window open, and a later Apply does not close it.
    const bool close = std::exchange(closeWhenWritten_, false) && result.ok();
    // Emitted on every outcome, before the window is hidden.
    Q_EMIT applyFinished(result.ok());
    if (close) {
        DialogResult = 1;
        hide();
    }
}

// Builds one paragraph per problem, joined by blank lines: the unwritten file, each row the
// library could not update, a library error and a rating failure.
QString propForm::failureText(const TagEditResult& result, const QStringList& notWritten, int triedFields) const {
    const auto text = [this](int key, const QStringList& params, const QString& english) {
        // Uses the mui_ text for the key with the parameters filled in. When there is no mui_ or
        // the text is empty, it falls back to the English text with up to three placeholders
        // filled.
        QString t = mui_ ? mui_->Text(key, QVariantList(params.begin(), params.end())) : QString();
        if (t.isEmpty())
            t = params.size() == 3   ? english.arg(params[0], params[1], params[2])
                : params.size() == 2 ? english.arg(params[0], params[1])
                : params.size() == 1 ? english.arg(params[0])
                                     : english;
        return t;
    };
    QStringList parts;
    if (!result.unwritten.isEmpty()) {
        // Only the first unwritten file is described; Apply sends a single target.
        const medialib::UnwrittenFile& failed = result.unwritten.first();
        const QString reason = UnwrittenFiles::reasonText(mui_, failed.reason);
        // The system's own reason when it refused the write; else the likely ones.
        if (notWritten.size() < triedFields) {
            // Some fields went in: say which did not.
            const QString why = !reason.isEmpty() ? reason
                                                  : text(7405, {},
                                                         QStringLiteral("the file may be missing, "
                                                                        "read-only or in use"));
            parts << text(7404, {failed.path, notWritten.join(QStringLiteral(", ")), why},
                          QStringLiteral("Only some of the changes were written to %1 (not %2): %3."));
        } else if (!reason.isEmpty()) {
            parts << text(7403, {failed.path, reason},
                          QStringLiteral("The changes could not be written to %1: %2."));
        } else {
            parts << text(7401, {failed.path},
                          QStringLiteral("The changes could not be written to %1. The file may be missing, "
                                         "read-only or in use."));
        }
    }
    // Each of these files was written but its library row was not updated.
    for (const medialib::UnwrittenFile& behind : result.rowsBehind)
        parts << text(7407, {behind.path, UnwrittenFiles::reasonText(mui_, behind.reason)},
                      QStringLiteral("The changes were written to %1, but the library could not store them: %2. "
                                     "The next refresh reads the file again."));
    if (!result.libraryError.isEmpty())
        parts << text(7112, {UnwrittenFiles::reasonText(mui_, result.libraryError)}, QStringLiteral("The library refused the change: %1."));
    if (!result.ratingFailure.isEmpty())
        parts << RatingFailureText(mui_, result.ratingFailure);
    return parts.join(QStringLiteral("\n\n"));
}

void propForm::okClicked() {
    if (writing_)
        return;
    // The window closes once the write went through; a failed one keeps it open, so the edits are not lost
    // unnoticed.
    if (applyBUT_->isEnabled()) {
        // An enabled Apply button means there are marked edits not yet written.
        closeWhenWritten_ = true;
        Apply();
        return;
    }
    // With no pending edits, the window closes at once with result 1.
    DialogResult = 1;
    hide();
}

void propForm::reject() {
    // Not while a write runs: its outcome is still to be told.
    if (writing_)
        return;
    DialogResult = 2;
    hide();
}

} // namespace tn::desktop
