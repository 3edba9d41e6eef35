/*
 * Builds the micro player's widgets in code and drives them from one clsMPlayer. Each OvButton
 * reports its index to mpButtonClick, and a playlist double-click or LoadMedia ends in
 * PlaySelected. The player's start and stop signals call UpdateDisplay and start or stop a 250 ms
 * timer that polls the play time and percent. listTag_ says what the playlist holds ("FL" for
 * files, "CD_" plus the drive for a disc), and each item keeps its path or track key in column 0's
 * UserRole. layoutPass keeps the widget at least as wide as the control strip and sets its height
 * from showPlaylist_.
 */
#include "microplayer/uPlayer.h"

#include "microplayer/MainMod.h"
#include "microplayer/ModSoundVolume.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/PropertyBag.h"
#include "utility/controls/Twips.h"

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace tn::microplayer {

namespace {

using tn::controls::px;
// Each of the four design values goes through px separately, so rounding applies to the size as
// well as to the position.
QRect twipRect(int x, int y, int w, int h) {
    return QRect(px(x), px(y), px(w), px(h));
}

const int kInterfaceWidth = px(2970);
const int kInterfaceHeight = px(570);
// These are the two heights layoutPass switches between: the strip alone, or the strip with the
// playlist below it. The time column keeps kColumn2Width and column 0 takes the rest.
const int kListTop = px(570), kListHeight = px(1440);
const int kColumn2Width = px(750);

// This is the one small Tahoma face used by the labels, the PL caption and the back frame's
// caption.
QFont tahoma(bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(6.75);
    f.setBold(bold);
    return f;
}

QColor colour(int32_t bgr) {
    return color::toQColor(bgr);
}

// Entries are indexed by button number. UpdateDisplay copies entries 1 to 6 and sets button 0's
// tip itself, from the play state.
const char* const kToolTips[7] = {"Play", "Previous", "Fast Rewind", "Fast Forward", "Next", "Show/Hide Playlist",
                                  "Close player"};

} // namespace

// The method only stores the level and schedules a repaint. It never emits dragged, so redrawing
// from the player cannot feed back into the volume.
void VolumeBar::draw(float percent) {
    level_ = percent;
    update();
}

void VolumeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The filled width is the level's share of the widget, and the red channel rises with the
    // level, clamped to 0..255. For example, level 50 at width 45 fills round(22.5) = 22 px
    // (half-even) with red 170, and level 100 gives red 220.
    const int w = int(vb::roundHalfEven(level_ / 100.0 * width()));
    p.fillRect(QRect(0, 0, w, height()), QColor(std::clamp(int(vb::roundHalfEven(level_ + 120)), 0, 255), 0, 0));
    p.fillRect(QRect(w, 0, width() - w, height()), colour(0x808080));
}

void VolumeBar::mouseMoveEvent(QMouseEvent* e) {
    // Only a move with the left button held counts. A zero width is refused so the division below
    // cannot run.
    if (!(e->buttons() & Qt::LeftButton) || width() <= 0)
        return;
    // The pointer's x becomes a percentage, clamped to 0..100, and NaN becomes 0. A pointer
    // dragged past either end gives 0 or 100.
    double p = e->position().x() * 100.0 / width();
    if (std::isnan(p) || p < 0)
        p = 0;
    if (p > 100)
        p = 100;
    Q_EMIT dragged(float(p));
}

// Children are created before anything reads them. UpdateDisplay and layoutPass come last because
// they touch the buttons, the list, the volume bar and the frames.
uPlayer::uPlayer(QWidget* parent, clsMPlayer::Clock clock)
    : QWidget(parent), icons_(sharedIcons()), mpClass_(new clsMPlayer(this, std::move(clock))) {
    setObjectName(QStringLiteral("uPlayer"));
    resize(px(3825), px(2940));

    mpInterface_ = new controls::OvGradFrame(this);
    mpInterface_->setObjectName(QStringLiteral("mpInterface"));
    mpInterface_->setGeometry(twipRect(0, 0, 2970, 570));
    mpInterface_->setColorA(0x000000);
    mpInterface_->setColorB(0x808080);
    mpInterface_->setOrient(1);
    mpInterface_->setBorderStyle(0);

    mpDisplay_ = new controls::OvGradFrame(mpInterface_);
    mpDisplay_->setObjectName(QStringLiteral("mpDisplay"));
    mpDisplay_->setGeometry(twipRect(30, 30, 2910, 330));
    mpDisplay_->setColorA(0xFAE383);
    mpDisplay_->setColorB(0xC9B354);
    mpDisplay_->setBorderStyle(0);

    mpTitle_ = new QLabel(mpDisplay_);
    mpTitle_->setObjectName(QStringLiteral("mpTitle"));
    mpTitle_->setGeometry(twipRect(45, 45, 2145, 165));
    mpTitle_->setFont(tahoma());
    mpTitle_->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(colour(0x6D5902).name()));

    mpTime_ = new QLabel(QStringLiteral("00:00:00"), mpDisplay_);
    mpTime_->setObjectName(QStringLiteral("mpTime"));
    mpTime_->setGeometry(twipRect(2010, 45, 825, 165));
    mpTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    mpTime_->setFont(tahoma());
    mpTime_->setStyleSheet(QStringLiteral("background: transparent"));

    mpPBar_ = new controls::OvProgressBar(mpDisplay_);
    mpPBar_->setObjectName(QStringLiteral("mpPBar"));
    mpPBar_->setGeometry(twipRect(45, 210, 2805, 60));
    mpPBar_->setOrientation(0);
    mpPBar_->setBarColor(0x5C5229);
    mpPBar_->setBackColor(0xB3A153);
    mpPBar_->setLightColor(0xD7C061);
    mpPBar_->setBorderColor(0xA8943B);

    // These are the left edges of the seven buttons in design units. The wide gap after 1305 holds
    // the volume bar at 1635, and button 5 (PL) is 180 high instead of 165.
    const int lefts[7] = {45, 360, 675, 990, 1305, 2325, 2640};
    for (int i = 0; i < 7; ++i) {
        auto* b = new controls::OvButton(mpInterface_);
        b->setObjectName(QStringLiteral("mpButton(%1)").arg(i));
        b->setIndex(i);
        b->setGeometry(twipRect(lefts[i], 375, 315, i == 5 ? 180 : 165));
        b->setColor1(0x818181);
        b->setColor2(0x000000);
        b->setHoverColor(0xAC6C2A);
        b->setOutlineColor(0xE0E0E0);
        b->setIconAlignment(controls::OvButton::IconTop); // the picture centred
        // Click carries the button's index, so one handler serves all seven buttons.
        connect(b, &controls::OvButton::Click, this, [this](int index) { mpButtonClick(index); });
        mpButton_[i] = b;
    }
    // Button 5 shows a text caption where the other buttons show pictures.
    mpButton_[5]->setCaption(QStringLiteral("PL"));
    mpButton_[5]->setFont(tahoma(true));
    mpButton_[5]->setTextColor(0x000080);

    volCTL_ = new VolumeBar(mpInterface_);
    volCTL_->setObjectName(QStringLiteral("volCTL"));
    volCTL_->setGeometry(twipRect(1635, 375, 675, 165));
    volCTL_->setToolTip(QStringLiteral("Volume"));
    // Only the user's drag writes the volume; drawing it never does.
    connect(volCTL_, &VolumeBar::dragged, this, [this](float p) {
        DrawVolume(p);
        SetWaveVolume(p);
    });

    mpBack_ = new controls::OvGradFrame(this);
    mpBack_->setObjectName(QStringLiteral("mpBack"));
    mpBack_->setGeometry(twipRect(2970, 0, 810, 570));
    mpBack_->setColorA(0x818181);
    mpBack_->setColorB(0x000000);
    mpBack_->setBorderStyle(0);
    mpBack_->setCaption(QStringLiteral(" micro.player "));
    mpBack_->setCaptionHeight(px(285));
    mpBack_->setCaptionFont(tahoma(true));
    mpBack_->setForeColor(0xE0E0E0);

    plList_ = new QTreeWidget(this);
    plList_->setObjectName(QStringLiteral("plList"));
    plList_->setGeometry(twipRect(0, 570, 2985, 1440));
    plList_->setColumnCount(2);
    plList_->setHeaderHidden(true);
    plList_->setRootIsDecorated(false);
    plList_->setSelectionMode(QAbstractItemView::SingleSelection);
    plList_->setColumnWidth(1, kColumn2Width);
    connect(plList_, &QTreeWidget::itemDoubleClicked, this, [this] { PlaySelected(); });

    pTimer_ = new QTimer(this);
    pTimer_->setObjectName(QStringLiteral("pTimer"));
    pTimer_->setInterval(250);
    connect(pTimer_, &QTimer::timeout, this, &uPlayer::onTimer);

    // Both kinds of start refresh the display as playing and start polling; Stopped does the
    // reverse.
    connect(mpClass_, &clsMPlayer::CdPlayStart, this, [this] {
        UpdateDisplay(true);
        pTimer_->start();
    });
    connect(mpClass_, &clsMPlayer::FilePlayStart, this, [this] {
        UpdateDisplay(true);
        pTimer_->start();
    });
    connect(mpClass_, &clsMPlayer::Stopped, this, [this] {
        UpdateDisplay(false);
        pTimer_->stop();
    });

    // This runs in the stopped state, so with an empty list buttons 0 to 4 start disabled.
    UpdateDisplay(false);
    layoutPass();
}

uPlayer::~uPlayer() {
    // The polling timer is halted before the child widgets are destroyed along with this widget.
    pTimer_->stop();
}

int uPlayer::selectedIndex() const {
    const auto sel = plList_->selectedItems();
    // The list allows single selection only, so the first selected item is the only one. The
    // result is -1 when nothing is selected.
    return sel.isEmpty() ? -1 : plList_->indexOfTopLevelItem(sel.first());
}

void uPlayer::selectIndex(int index) {
    // topLevelItem gives null for an index out of range (including -1), so such a call leaves the
    // current selection as it was.
    if (QTreeWidgetItem* item = plList_->topLevelItem(index)) {
        plList_->setCurrentItem(item);
        item->setSelected(true);
    }
}

void uPlayer::setShowPLaylist(bool show) {
    showPlaylist_ = show;
    // The signal is emitted even when the value does not change, so the host saves it again either
    // way.
    Q_EMIT PropertyChanged(QStringLiteral("showpl"));
    layoutPass();
}

void uPlayer::ReadProperties(const controls::PropertyBag& bag) {
    // A bag without the key falls back to the default, so the playlist starts hidden. No
    // PropertyChanged is emitted for values read back.
    showPlaylist_ = bag.read(QStringLiteral("showpl"), false).toBool();
    layoutPass();
}

controls::PropertyBag uPlayer::WriteProperties() const {
    controls::PropertyBag bag;
    bag.write(QStringLiteral("showpl"), showPlaylist_, QVariant()); // always written
    return bag;
}

void uPlayer::Reset() {
    mpClass_->Stop_();
    UpdateDisplay(false);
}

void uPlayer::LoadMedia(const QString& pMedia, QString* tTitle, qint32 cdTrackNr, bool appendFile) {
    QString media, drive;
    // A drive text is checked first, so it wins over a path. Input that is neither only shows the
    // error in the title line.
    if (IsDriveText(pMedia))
        drive = pMedia;
    else if (PathExists(pMedia))
        media = pMedia;
    if (media.isEmpty() && drive.isEmpty()) {
        ShowMessage(QStringLiteral("Error loading media"));
        return;
    }
    if (!drive.isEmpty()) {
        // The old list and tag are dropped before counting tracks. A disc with no tracks therefore
        // leaves an empty list and an empty tag, and PlaySelected does nothing.
        listTag_.clear();
        plList_->clear();
        const qint32 n = mpClass_->TracksInCD(drive);
        if (n == 0) {
            ShowMessage(QStringLiteral("No media"));
            return;
        }
        for (qint32 i = 1; i <= n; ++i) {
            auto* item = new QTreeWidgetItem(plList_);
            // The key is "t" plus the track number, and the shown name is zero-padded to two
            // digits: track 3 gives "Track 03", track 12 gives "Track 12".
            item->setData(0, Qt::UserRole, QStringLiteral("t%1").arg(i));
            item->setText(0, QStringLiteral("Track %1").arg(i, 2, 10, QLatin1Char('0')));
            item->setText(1, mpClass_->TrackTime(drive, i));
        }
        // A track number outside 1..n (including the default 0) selects nothing, so the disc is
        // listed but PlaySelected does not start it.
        if (cdTrackNr >= 1 && cdTrackNr <= n)
            selectIndex(cdTrackNr - 1);
        // PlaySelected strips the three-character prefix to get the drive back.
        listTag_ = QStringLiteral("CD_") + drive;
    } else {
        // Files never mix with a disc's tracks.
        if (listTag_ != QLatin1String("FL") || !appendFile)
            plList_->clear();
        listTag_ = QStringLiteral("FL");
        // An empty or missing title falls back to the file name, which is written back through
        // tTitle when a pointer was given.
        QString title = tTitle ? *tTitle : QString();
        if (title.isEmpty()) {
            title = FileNameOf(pMedia);
            if (tTitle)
                *tTitle = title;
        }
        bool known = false;
        for (int i = 0; i < plList_->topLevelItemCount(); ++i)
            known = known || plList_->topLevelItem(i)->data(0, Qt::UserRole).toString() == pMedia;
        if (!known) {
            auto* item = new QTreeWidgetItem(plList_);
            item->setData(0, Qt::UserRole, pMedia);
            item->setText(0, title);
            item->setText(1, QStringLiteral(" "));
        }
        // Without appending, the list was just cleared, so the new file is item 0. When appending,
        // the selection stays where it was.
        if (!appendFile)
            selectIndex(0);
    }
    PlaySelected();
}

void uPlayer::PlaySelected() {
    const int index = selectedIndex();
    if (index < 0)
        return;
    // A disc plays the drive with the 1-based track number. A file plays its stored path with
    // track 1. An empty tag plays nothing.
    if (listTag_.startsWith(QLatin1String("CD_")))
        mpClass_->Play(listTag_.mid(3), index + 1);
    else if (listTag_ == QLatin1String("FL"))
        mpClass_->Play(plList_->topLevelItem(index)->data(0, Qt::UserRole).toString(), 1);
}

void uPlayer::mpButtonClick(int index) {
    switch (index) {
    // Button 0 toggles: it stops a running player, otherwise it plays the selection.
    case 0:
        if (mpClass_->Playing())
            mpClass_->Stop_();
        else
            PlaySelected();
        break;
    case 1:
    case 4: {
        const int count = plList_->topLevelItemCount();
        // Previous and Next wrap around. With 5 entries and item 0 selected, Previous gives 0,
        // which wraps to 5, so index 4 is selected. Next from index 4 gives 6, which wraps to 1.
        // With no selection the start is 0, so Next picks the first entry and Previous the last.
        // With one entry the same entry is replayed.
        int target = selectedIndex() + 1; // 1-based, as the list counts
        if (count > 1) {
            target += index == 1 ? -1 : 1;
            if (target < 1)
                target = count;
            if (target > count)
                target = 1;
        }
        // The player is stopped before the new entry is selected and played.
        if (mpClass_->Playing())
            mpClass_->Stop_();
        selectIndex(target - 1);
        PlaySelected();
        break;
    }
    case 5:
        // The layout changes before TogglePlaylist is emitted, so handlers see the new size.
        setShowPLaylist(!showPlaylist_);
        Q_EMIT TogglePlaylist();
        break;
    case 6: {
        // Handlers write into this through the reference. Playback stops only if every handler
        // left it at zero.
        qint16 cancelStop = 0;
        Q_EMIT ClosePlayer(cancelStop);
        if (cancelStop == 0)
            mpClass_->Stop_();
        break;
    }
    default: // 2 and 3 carry no action
        break;
    }
}

QPixmap uPlayer::ButtonImage(int index, bool enabled) const {
    // With no icon set, or an index outside 0..7, the result is a null pixmap. enabled picks
    // between the normal and the greyed image sets.
    if (!icons_ || index < 0 || index > 7)
        return {};
    return enabled ? icons_->img[size_t(index)] : icons_->img2[size_t(index)];
}

void uPlayer::UpdateDisplay(bool playing) {
    // Buttons 0 to 4 need a non-empty playlist. Buttons 5 and 6 are never disabled here.
    const bool enabled = plList_->topLevelItemCount() > 0;
    for (int i = 0; i <= 4; ++i)
        mpButton_[i]->setEnabled(enabled);
    for (int i = 1; i <= 6; ++i)
        mpButton_[i]->setToolTip(QString::fromLatin1(kToolTips[i]));
    mpButton_[6]->setPicture(ButtonImage(I_EJECT, true));
    if (playing) {
        mpButton_[0]->setToolTip(QStringLiteral("Stop"));
        mpButton_[0]->setPicture(ButtonImage(I_STOP, true));
        mpButton_[1]->setPicture(ButtonImage(I_PREVIOUS, true));
        mpButton_[2]->setPicture(ButtonImage(I_FR, true));
        mpButton_[3]->setPicture(ButtonImage(I_FF, true));
        mpButton_[4]->setPicture(ButtonImage(I_NEXT, true));
        const int index = selectedIndex();
        // The title comes from the selected entry's first column. The label shows it cut to fit
        // and its tooltip shows it in full.
        const QString title = index >= 0 ? plList_->topLevelItem(index)->text(0) : QString();
        mpTitle_->setText(FitTitle(title));
        mpTitle_->setToolTip(title);
    } else {
        mpButton_[0]->setToolTip(QStringLiteral("Play"));
        mpButton_[0]->setPicture(ButtonImage(I_PLAY, enabled));
        mpButton_[1]->setPicture(ButtonImage(I_PREVIOUS, enabled));
        mpButton_[4]->setPicture(ButtonImage(I_NEXT, enabled));
        // Fast rewind and fast forward are always greyed while stopped, whatever the list holds.
        mpButton_[2]->setPicture(ButtonImage(I_FR, false));
        mpButton_[3]->setPicture(ButtonImage(I_FF, false));
        mpTitle_->clear();
        mpTitle_->setToolTip(QString());
        mpTime_->setText(QStringLiteral("--:--:--"));
        mpPBar_->setValue(0);
    }
    // The bar is redrawn from GetWaveVolume's result without writing the volume back.
    DrawVolume(GetWaveVolume());
}

void uPlayer::DrawVolume(float percent) {
    volCTL_->draw(percent);
}

QString uPlayer::FitTitle(const QString& text) const {
    QString t = text.trimmed();
    const QFontMetrics fm(mpTitle_->font());
    QString shown = t;
    // One character is removed at a time and "..." appended until the text fits. A title that is
    // too long ends as a shorter prefix plus "...". If every character goes, the result is "..."
    // even when that does not fit. Text that fits is returned trimmed.
    while (!t.isEmpty() && fm.horizontalAdvance(shown) > mpTitle_->width()) {
        t.chop(1);
        shown = t + QStringLiteral("...");
    }
    return shown;
}

// Messages reuse the title line and clear the time and the bar. The timer is not touched here.
void uPlayer::ShowMessage(const QString& text) {
    mpTitle_->setText(FitTitle(text));
    mpTitle_->setToolTip(text);
    mpTime_->setText(QStringLiteral("--:--:--"));
    mpPBar_->setValue(0);
}

void uPlayer::onTimer() {
    mpTime_->setText(mpClass_->PlayTime());
    // The percent is rounded half to even before it reaches the bar: 42.5 gives 42, 43.5 gives 44.
    mpPBar_->setValue(int32_t(vb::roundHalfEven(mpClass_->PlayTimePC())));
}

void uPlayer::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutPass();
}

void uPlayer::layoutPass() {
    // resize() below raises resizeEvent, which calls this method again. The flag makes that nested
    // call return at once.
    if (inLayout_)
        return;
    inLayout_ = true;
    // The widget may not be narrower than the control strip. Otherwise mpBack_ stretches to the
    // right edge, the list takes the full width, and column 0 gets what is left after the time
    // column and a px(385) margin, never less than 0.
    if (mpInterface_->width() > width()) {
        resize(mpInterface_->width(), height());
    } else {
        mpBack_->setGeometry(mpBack_->x(), 0, width() - mpBack_->x(), mpBack_->height());
        plList_->setGeometry(0, kListTop, width(), plList_->height());
        plList_->setColumnWidth(0, std::max(0, plList_->width() - kColumn2Width - px(385)));
    }
    // The height is not free: it is either the strip plus the list, or the strip alone.
    const int wanted = showPlaylist_ ? kListTop + kListHeight : kInterfaceHeight;
    if (height() != wanted)
        resize(width(), wanted);
    plList_->setVisible(showPlaylist_);
    inLayout_ = false;
    // Resize is emitted after the flag is cleared, so a handler that resizes the widget gets a
    // full layout pass.
    Q_EMIT Resize();
}

} // namespace tn::microplayer
