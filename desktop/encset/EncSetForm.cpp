/*
 * Modal dialog that edits the stored encoder settings for MP3 and WMA in an AppSettings held by
 * reference. The tab bar picks the format, and tabClicked copies that format's stored values into
 * the controls. brModeClicked then rebuilds the bitrate list for the chosen mode, and
 * brValueClicked shows or hides the quality slider to match. okClicked writes the current page
 * back into settings and hides the dialog, while Cancel only hides it, so nothing reaches settings
 * before OK.
 */
#include "desktop/encset/EncSetForm.h"

#include "utility/controls/DialogParts.h"
#include "utility/controls/WindowText.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>

namespace tn::desktop {

namespace {

// Rates for constant bitrate on both tabs, highest first, so index 0 is 320.
const char* const kCbrRates[] = {"320", "256", "192", "160", "128", "96", "64", "48"};
// In variable mode the WMA list starts with the quality entry (value 0), and stops at 192.
const char* const kWmaVbrRates[] = {"192", "160", "128", "96", "64", "48"};

QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    return tn::controls::MakeLabel(parent, QString::fromLatin1(name), QString::fromLatin1(text), QRect(x, y, w, 20));
}

} // namespace

encSetForm::encSetForm(AppSettings& settings, const tn::lang::clsMUI* mui, QWidget* parent)
    : QDialog(parent), settings_(settings), mui_(mui) {
    setObjectName(QStringLiteral("encSetForm"));
    setWindowTitle(QStringLiteral("Encoding Settings"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("TabStrip1"));
    tabs_->addTab(QStringLiteral("MP3"));
    tabs_->addTab(QStringLiteral("WMA"));
    tabs_->setGeometry(8, 8, 304, 28);
    auto* page = new QFrame(this);
    page->setObjectName(QStringLiteral("pageFrame"));
    page->setFrameShape(QFrame::StyledPanel);
    page->setGeometry(8, 35, 304, 160);

    label(page, "Label2", "Bitrate", 10, 14, 60);
    brMode_ = new QComboBox(page);
    brMode_->setObjectName(QStringLiteral("cmbBRMode"));
    brMode_->addItems({QStringLiteral("CBR"), QStringLiteral("VBR")});
    brMode_->setGeometry(76, 12, 64, 24);
    brValue_ = new QComboBox(page);
    brValue_->setObjectName(QStringLiteral("cmbBRValue"));
    brValue_->setGeometry(146, 12, 120, 24);
    kbps_ = label(page, "Label1", "Kbps", 272, 14, 30);

    channelLabel_ = label(page, "Label4", "Channels", 10, 48, 64);
    channelMode_ = new QComboBox(page);
    channelMode_->setObjectName(QStringLiteral("cmbChannelMode"));
    channelMode_->addItems({QStringLiteral("Stereo"), QStringLiteral("Joint Stereo"), QStringLiteral("Dual Channel"),
                            QStringLiteral("Mono")});
    channelMode_->setGeometry(76, 46, 154, 24);

    vbrFrame_ = new QFrame(page);
    vbrFrame_->setObjectName(QStringLiteral("vbrFrame"));
    vbrFrame_->setGeometry(6, 80, 292, 74);
    label(vbrFrame_, "Label3", "VBR Quality", 4, 2, 200);
    quality_ = new QSlider(Qt::Horizontal, vbrFrame_);
    quality_->setObjectName(QStringLiteral("sVBRQuality"));
    quality_->setTickPosition(QSlider::TicksBelow);
    quality_->setPageStep(1);
    quality_->setGeometry(4, 24, 284, 26);
    label(vbrFrame_, "Label5", "Low", 4, 52, 100);
    QLabel* high = label(vbrFrame_, "Label6", "High", 188, 52, 100);
    high->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    const auto [okBut, cancelBUT] = tn::controls::MakeOkCancel(this);
    okBut->setGeometry(146, 204, 80, 26);
    cancelBUT->setGeometry(232, 204, 80, 26);
    setFixedSize(320, 240);

    connect(tabs_, &QTabBar::currentChanged, this, &encSetForm::tabClicked);
    connect(brMode_, &QComboBox::currentIndexChanged, this, &encSetForm::brModeClicked);
    connect(brValue_, &QComboBox::currentIndexChanged, this, &encSetForm::brValueClicked);
    connect(okBut, &QPushButton::clicked, this, &encSetForm::okClicked);
    connect(cancelBUT, &QPushButton::clicked, this, &QDialog::hide);

    tn::controls::localizeWindow(mui_, this);
    // The first page is filled even before a caller picks one, so OK never stores an unfilled page.
    tabClicked();
}

int encSetForm::page() const {
    // Tab index 1 means WMA; anything else, the MP3 tab, means MP3.
    return tabs_->currentIndex() == 1 ? OF_WMA : OF_MP3;
}

void encSetForm::setFileType(qint32 fileType) {
    // Other types are ignored, leaving the page as it was.
    if (fileType != OF_MP3 && fileType != OF_WMA)
        return;
    {
        // With the tab's signal blocked, tabClicked runs once below, even when the tab was already
        // current and currentChanged would not fire.
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(fileType);
    }
    tabClicked();
}

void encSetForm::tabClicked() {
    const int f = page();
    const EncoderSetting& s = settings_.EncoderSettings[f];
    {
        const QSignalBlocker quiet(brMode_);
        // Any BitrateMode other than 1 is shown as CBR.
        brMode_->setCurrentIndex(s.BitrateMode == 1 ? 1 : 0);
    }
    brModeClicked(); // selecting the mode refills the bitrate list even when it was selected already
    if (f == OF_MP3) {
        if (s.BitrateMode != 1)
            brValue_->setCurrentIndex(brValue_->findText(QString::number(s.Bitrate)));
        channelMode_->setCurrentIndex(s.ChannelMode);
        channelMode_->show();
        channelLabel_->show();
        quality_->setValue(0);
        quality_->setMaximum(9);
        // The MP3 slider runs opposite to the stored value: VBRQuality 2 shows as 7, and okClicked
        // turns it back with 9 minus the slider.
        quality_->setValue(9 - s.VBRQuality);
    } else {
        // A zero or unlisted rate falls back to the first entry: the quality entry in VBR, or 320
        // in CBR.
        const int at = s.Bitrate != 0 ? brValue_->findText(QString::number(s.Bitrate)) : -1;
        brValue_->setCurrentIndex(at >= 0 ? at : 0);
        channelMode_->hide();
        channelLabel_->hide();
        quality_->setValue(0);
        quality_->setMaximum(4);
        // WMA keeps VBRQuality on the 0 to 4 slider as it is.
        quality_->setValue(s.VBRQuality);
    }
}

void encSetForm::brModeClicked() {
    const bool vbr = brMode_->currentIndex() == 1;
    // clear() empties the list and fires currentIndexChanged, so brValueClicked runs with no entry
    // selected.
    brValue_->clear();
    // MP3 VBR has no bitrate list at all: only the quality slider is shown, and the list stays
    // empty.
    if (page() == OF_MP3 && vbr) {
        brValue_->hide();
        kbps_->hide();
        vbrFrame_->show();
        return;
    }
    QStringList entries;
    // In WMA VBR the quality entry comes first, so index 0 stands for quality and the rates start
    // at index 1.
    if (page() == OF_WMA && vbr) {
        entries << tn::controls::windowText(mui_, 91, QStringLiteral("Quality based"));
        for (const char* r : kWmaVbrRates)
            entries << QString::fromLatin1(r);
    } else {
        for (const char* r : kCbrRates)
            entries << QString::fromLatin1(r);
    }
    brValue_->show();
    kbps_->show();
    vbrFrame_->hide();
    brValue_->addItems(entries); // selects the first entry, which runs brValueClicked
    brValue_->setCurrentIndex(0);
}

void encSetForm::brValueClicked() {
    const bool vbr = brMode_->currentIndex() == 1;
    if (page() == OF_MP3) {
        vbrFrame_->setVisible(vbr);
        return;
    }
    // Only the quality entry, index 0 in WMA VBR, shows the slider, and the Kbps label is hidden
    // then.
    const bool quality = vbr && brValue_->currentIndex() == 0;
    vbrFrame_->setVisible(quality);
    kbps_->setVisible(!quality);
}

void encSetForm::okClicked() {
    const int f = page();
    EncoderSetting& s = settings_.EncoderSettings[f];
    s.BitrateMode = brMode_->currentIndex() == 1 ? 1 : 0;
    // The quality entry's text is no number, so it stores 0.
    bool numeric = false;
    const int rate = brValue_->currentText().toInt(&numeric);
    // MP3 VBR has an empty list, so it also stores 0.
    s.Bitrate = numeric ? rate : 0;
    if (f == OF_MP3) {
        s.ChannelMode = channelMode_->currentIndex();
        s.VBRQuality = 9 - quality_->value();
    } else {
        // WMA has no channel choice here; 1 is always stored.
        s.ChannelMode = 1;
        s.VBRQuality = quality_->value();
    }
    hide();
}

} // namespace tn::desktop
