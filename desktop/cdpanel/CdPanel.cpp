/*
 * Builds the audio-CD panel's controls at twip places converted to pixels, fills them from one
 * drive's disc and passes lookup, rip and play on to the host's services. FillCdPanel is the entry
 * point: it reads the disc through a CdRipper, leaves the panel as it is when the same disc is
 * shown again, and otherwise clears every field and rebuilds the track list. tag_, media_ and
 * cddbQuery_ record the disc shown; the lookup button sends cddbQuery_, while rip and play take
 * the drive from tag_. A per-item flag separates default titles from looked-up ones, so only
 * default titles follow the language.
 */
#include "desktop/cdpanel/CdPanel.h"

#include "medialib/metaedit/MetaEdit.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/CdDevice.h"
#include "utility/cdaudio/CdRipper.h"
#include "utility/cdaudio/CdWatcher.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/Twips.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

namespace tn::desktop {

namespace {

using tn::controls::px;

// Design-time places, in twips.
constexpr int kListLeft = 120, kListTop = 660, kInfoHeight = 2160, kBarHeight = 540;

// A track item whose title is still the "Track n" text, not one from a lookup.
constexpr int kDefaultTitleRole = Qt::UserRole + 1;

} // namespace

// The genre drop-down as the library's genre filler sees it.
class CdPanel::Genres : public medialib::GenreListTarget {
public:
    // The box is not owned: it is a child of the panel and is deleted by the widget base after the
    // panel's members, genreTarget_ among them, are gone.
    explicit Genres(QComboBox* box) : box_(box) {}
    void clear() override { box_->clear(); }
    void addItem(const QString& text) override { box_->addItem(text); }
    // The int stored as item data is the genre id that findData in btGetCDInfo_Click and
    // currentData in btRipCD_Click read back.
    void setItemData(int index, int data) override { box_->setItemData(index, data); }

private:
    QComboBox* box_;
};

// Every place is given in twips and turned into pixels by px; the list and info frame get their
// sizes only in acdFrame_Resize.
CdPanel::CdPanel(QWidget* parent) : controls::OvGradFrame(parent) {
    setObjectName(QStringLiteral("acdFrame"));

    auto* bar = new controls::OvGradFrame(this);
    bar->setObjectName(QStringLiteral("cdfToolbar"));
    bar->setGeometry(px(15), px(15), px(9000), px(kBarHeight));
    cdfToolbar_ = bar;
    btGetCDInfo_ = new controls::OvButton(bar);
    btGetCDInfo_->setObjectName(QStringLiteral("btGetCDInfo"));
    btGetCDInfo_->setCaption(QStringLiteral("Get CD info from Internet"));
    btGetCDInfo_->setGeometry(px(60), px(45), px(2880), px(450));
    // The Click signal's int argument is ignored.
    connect(btGetCDInfo_, &controls::OvButton::Click, this, [this](int) { btGetCDInfo_Click(); });
    const char* rips[2] = {"Rip all", "Rip selected"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new controls::OvButton(bar);
        b->setObjectName(QStringLiteral("btRipCD(%1)").arg(i));
        b->setIndex(i);
        b->setCaption(QString::fromLatin1(rips[i]));
        b->setToolTip(QStringLiteral("Save CD tracks to disk as WAV, MP3 or WMA"));
        b->setGeometry(px(3000 + i * 1620), px(45), px(1560), px(450));
        // Each button captures its own index: 0 rips all tracks, 1 the selected ones.
        connect(b, &controls::OvButton::Click, this, [this, i](int) { btRipCD_Click(i); });
        btRipCD_[i] = b;
    }

    tlist_ = new QTreeWidget(this);
    tlist_->setObjectName(QStringLiteral("tlist"));
    tlist_->setRootIsDecorated(false);
    tlist_->setUniformRowHeights(true);
    tlist_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tlist_->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Track"), QStringLiteral("Length")});
    tlist_->header()->setStretchLastSection(false);
    // Title takes the spare width; Track and Length keep fixed widths.
    tlist_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tlist_->header()->resizeSection(1, px(900));
    tlist_->header()->resizeSection(2, px(1100));
    tlist_->move(px(kListLeft), px(kListTop));
    connect(tlist_, &QTreeWidget::itemDoubleClicked, this, [this] { tlist_DblClick(); });

    cdiFrame_ = new QGroupBox(QStringLiteral("CD Info"), this);
    cdiFrame_->setObjectName(QStringLiteral("cdiFrame"));
    // Only the frame's left and height count here: its top is set below the list on each resize.
    cdiFrame_->setGeometry(px(kListLeft), 0, px(9000), px(kInfoHeight));
    auto* grid = new QGridLayout(cdiFrame_);
    // The helpers make children of cdiFrame_; labels go straight into the grid, fields and values
    // are returned to be stored and placed.
    const auto label = [this, grid](const char* name, const char* text, int row, int column) {
        auto* l = new QLabel(QString::fromLatin1(text), cdiFrame_);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, column);
    };
    const auto field = [this](const char* name) {
        auto* e = new QLineEdit(cdiFrame_);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    const auto value = [this](const char* name) {
        auto* l = new QLabel(cdiFrame_);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    cdiArtist_ = field("cdiArtist");
    cdiAlbum_ = field("cdiAlbum");
    cdiYear_ = field("cdiYear");
    cdiGenre_ = new QComboBox(cdiFrame_);
    cdiGenre_->setObjectName(QStringLiteral("cdiGenre"));
    cdiID_ = value("cdiID");
    cdiLength_ = value("cdiLength");
    cdiTracks_ = value("cdiTracks");
    // Artist, album and year fill columns 0 and 1; genre, disc id, length and track count fill
    // columns 2 and 3, whose widths stretch 3 to 2.
    label("lbArtist", "Artist", 0, 0);
    grid->addWidget(cdiArtist_, 0, 1);
    label("lbAlbum", "Album", 1, 0);
    grid->addWidget(cdiAlbum_, 1, 1);
    label("lbYear", "Year", 2, 0);
    grid->addWidget(cdiYear_, 2, 1);
    label("lbGenre", "Genre", 0, 2);
    grid->addWidget(cdiGenre_, 0, 3);
    label("lbCdID", "CdID", 1, 2);
    grid->addWidget(cdiID_, 1, 3);
    label("lbLength", "Length", 2, 2);
    grid->addWidget(cdiLength_, 2, 3);
    label("lbTracks", "Tracks", 3, 2);
    grid->addWidget(cdiTracks_, 3, 3);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);

    // The library fills the genre box later through genreList(); until then it is empty, which is
    // why FillCdPanel resets its index only when it has entries.
    genreTarget_ = std::make_unique<Genres>(cdiGenre_);
    connect(this, &controls::OvGradFrame::Resize, this, [this] { acdFrame_Resize(); });
    // Drive 0 is never on the watcher's list, so the panel starts cleared with every button off.
    FillCdPanel(0);
}

CdPanel::~CdPanel() = default;

medialib::GenreListTarget* CdPanel::genreList() const { return genreTarget_.get(); }

// An empty tag reads as 0, meaning no disc is shown.
qint32 CdPanel::driveIndex() const { return tag_.toInt(); }

// Language text 57 when an engine gives it, otherwise "Track": track 3 becomes "Track 3".
QString CdPanel::trackText(qint32 track) const {
    QString word = mui_ ? mui_->Text(57) : QString();
    if (word.isEmpty())
        word = QStringLiteral("Track");
    return word + u' ' + QString::number(track);
}

void CdPanel::FillCdPanel(qint32 drive) {
    // Without a watcher no drive is on the list; a drive counts only when it is within 1 to
    // AudioCdCount().
    const bool onList = drive >= 1 && watcher_ && drive <= watcher_->AudioCdCount();
    utility::CdRipper cd;
    QString media;
    if (onList) {
        cd.OpenDrive(drive);
        media = utility::CdDevice().DrivePath(drive);
        // The same disc again (a tree rebuild re-selects its node, the user comes back to it): what the
        // lookup or the user put into the panel stays. Only the default titles follow the language.
        if (tag_ == QString::number(drive) && media == media_ && cd.CddbQueryText() == cddbQuery_ &&
            cd.TrackCount() == tlist_->topLevelItemCount()) {
            for (int t = 0; t < tlist_->topLevelItemCount(); ++t) {
                QTreeWidgetItem* item = tlist_->topLevelItem(t);
                if (item->data(0, kDefaultTitleRole).toBool())
                    item->setText(0, trackText(t + 1));
            }
            return;
        }
    }
    // Any other case clears every field and turns the buttons off before the panel is possibly
    // refilled below.
    tag_.clear();
    media_.clear();
    cdiTracks_->clear();
    cdiLength_->clear();
    cdiID_->clear();
    cddbQuery_.clear();
    cdiAlbum_->clear();
    cdiArtist_->clear();
    cdiYear_->clear();
    if (cdiGenre_->count() > 0)
        cdiGenre_->setCurrentIndex(0);
    btGetCDInfo_->setEnabled(false);
    btRipCD_[0]->setEnabled(false);
    btRipCD_[1]->setEnabled(false);
    if (!onList) {
        // An old disc's tracks would play or rip from whatever the drive now holds: they go too.
        tlist_->clear();
        return;
    }
    tag_ = QString::number(drive);
    media_ = media;
    tlist_->clear();
    const qint32 n = cd.TrackCount();
    QList<QTreeWidgetItem*> items;
    items.reserve(n);
    for (qint32 t = 1; t <= n; ++t) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, trackText(t));
        item->setData(0, kDefaultTitleRole, true);
        // Track numbers are two digits with a leading zero: 7 shows as "07".
        item->setText(1, QStringLiteral("%1").arg(t, 2, 10, QLatin1Char('0')));
        item->setText(2, cd.TrackLength(t));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    tlist_->addTopLevelItems(items);
    cdiTracks_->setText(QString::number(n));
    cdiLength_->setText(cd.TotalLength());
    const QString id = cd.DiscId();
    // All eight digits, as the database writes the id: a leading zero is part of it.
    cdiID_->setText(id.isEmpty() ? QString() : QStringLiteral("%1").arg(id.toUInt(), 8, 16, QLatin1Char('0')).toUpper());
    cddbQuery_ = cd.CddbQueryText();
    // Lookup needs a query text; ripping needs at least one track.
    btGetCDInfo_->setEnabled(!cddbQuery_.isEmpty());
    btRipCD_[0]->setEnabled(n > 0);
    btRipCD_[1]->setEnabled(n > 0);
}

void CdPanel::btGetCDInfo_Click() {
    if (cddbQuery_.isEmpty() || !services_.lookup)
        return;
    // The host shows its dialog with this panel's window as owner; a failed lookup leaves the
    // panel untouched.
    const CdLookupResult r = services_.lookup(window(), cddbQuery_);
    if (!r.LookupSucceeded)
        return;
    for (int t = 0; t < tlist_->topLevelItemCount(); ++t) {
        // A track with no entry in CDI_TRACK gets an empty title; every title is marked as looked
        // up, so later language changes keep it.
        tlist_->topLevelItem(t)->setText(0, r.CDI_TRACK.value(t));
        tlist_->topLevelItem(t)->setData(0, kDefaultTitleRole, false);
    }
    cdiArtist_->setText(r.CDI_ARTIST);
    cdiAlbum_->setText(r.CDI_ALBUM);
    cdiYear_->setText(r.CDI_YEAR);
    qint32 genre = medialib::clsMetaEdit::genreID(r.CDI_GENREDESC);
    // 255 means the description named no known genre, so the category is tried; if the box has no
    // item with the resulting id, the selection stays.
    if (genre == 255)
        genre = medialib::clsMetaEdit::genreID(r.CDI_CATEGORY);
    const int at = cdiGenre_->findData(genre);
    if (at >= 0)
        cdiGenre_->setCurrentIndex(at);
}

void CdPanel::btRipCD_Click(int index) {
    if (tlist_->topLevelItemCount() == 0 || !services_.rip)
        return;
    CdRipRequest r;
    r.CDAlbum = cdiAlbum_->text().trimmed();
    r.CDArtist = cdiArtist_->text().trimmed();
    r.CDYear = cdiYear_->text().trimmed();
    // With no genre item selected the wizard gets 255.
    r.CDGenreID = cdiGenre_->currentIndex() >= 0 ? cdiGenre_->currentData().toInt() : 255;
    r.CDGenreDesc = cdiGenre_->currentText();
    r.CDDriveIndex = driveIndex();
    for (int t = 0; t < tlist_->topLevelItemCount(); ++t) {
        QTreeWidgetItem* item = tlist_->topLevelItem(t);
        // Track numbers sent are 1-based list positions; with index 1 and nothing selected the
        // request holds no tracks and is still handed to the wizard.
        if (index == 0 || item->isSelected()) {
            r.CDTrackName.append(item->text(0));
            r.CDTrackNumber.append(t + 1);
        }
    }
    r.CDTrackCount = qint32(r.CDTrackName.size());
    services_.rip(window(), r);
}

void CdPanel::tlist_DblClick() {
    if (tlist_->topLevelItemCount() == 0)
        return;
    const qint32 drive = driveIndex();
    // The current item is used, and the media path is asked of CdDevice anew for the shown drive.
    QTreeWidgetItem* item = tlist_->currentItem();
    if (drive <= 0 || !item || !services_.play)
        return;
    const QString media = utility::CdDevice().DrivePath(drive);
    services_.play(media, item->text(0), qint32(tlist_->indexOfTopLevelItem(item)) + 1);
}

void CdPanel::acdFrame_Resize() {
    // Lengths in pixels (twips / 15), never below nothing.
    const int w = width(), h = height();
    const int left = tlist_->x(), top = tlist_->y();
    // With a 600x400 frame, the list at (8, 44) and a 144-pixel info frame, the list becomes 583
    // wide and 400 - 44 - 8 - 1 - 144 - 2 = 201 high, and the info frame's top becomes 44 + 201 +
    // 2 = 247.
    tlist_->resize(qMax(0, w - 2 * left - 1), qMax(0, h - top - left - 1 - cdiFrame_->height() - 2));
    cdiFrame_->setGeometry(cdiFrame_->x(), top + tlist_->height() + 2, tlist_->width(), cdiFrame_->height());
    cdfToolbar_->resize(qMax(0, w - 3), cdfToolbar_->height());
    // The viewport is asked to repaint so rows drawn at the old size do not linger.
    tlist_->viewport()->update();
}

} // namespace tn::desktop
