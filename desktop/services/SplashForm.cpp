/*
 * Builds a fixed-size, frameless, always-on-top splash window with a gradient background, a logo,
 * a version line, an action line and a progress bar drawn as a filled frame over a boxed track.
 * Sizes and positions are given in twips and converted by px, except the logo's 160 by 48 pixels
 * and the bar's zero starting width. setPB resizes the fill as a share of kFullBarTwips, barTwips
 * converts its width back, and showEvent raises the window to the top on the first show only.
 */
#include "desktop/services/SplashForm.h"

#include "desktop/services/AppInfo.h"
#include "desktop/services/Helpers.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/Twips.h"
#include "utility/controls/WindowText.h"

#include <QLabel>

namespace tn::desktop {

namespace {
using tn::controls::px;
} // namespace

frmSplash::frmSplash(const tn::lang::clsMUI* mui)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // 5100 by 2700 twips. Every child below is placed in the same units, with a left margin of
    // 225.
    setFixedSize(px(5100), px(2700));
    auto* frame = new tn::controls::OvGradFrame(this);
    frame->setObjectName(QStringLiteral("OvGradFrame1"));
    frame->setGeometry(0, 0, width(), height());
    frame->setColorA(0xFFFFFF);
    frame->setColorB(0xE8D8C8);
    frame->setOrient(1);

    auto* logo = new QLabel(frame);
    logo->setObjectName(QStringLiteral("ilogo"));
    logo->setPixmap(SmallLogo());
    logo->setGeometry(px(225), px(225), 160, 48);

    vrs_ = new QLabel(frame);
    vrs_->setObjectName(QStringLiteral("vrs"));
    vrs_->setGeometry(px(225), px(1080), px(4650), px(255));

    act_ = new QLabel(frame);
    act_->setObjectName(QStringLiteral("act"));
    act_->setGeometry(px(225), px(1500), px(4650), px(255));

    auto* track = new QFrame(frame);
    // The track always spans the full bar. shape1_ overlays it at the same origin and grows from
    // zero width.
    track->setGeometry(px(225), px(1830), px(kFullBarTwips), px(180));
    track->setFrameShape(QFrame::Box);
    track->setStyleSheet(QStringLiteral("QFrame { border: 1px solid #A0A0A0; background: white; }"));
    shape1_ = new QFrame(frame);
    shape1_->setObjectName(QStringLiteral("Shape1"));
    shape1_->setGeometry(px(225), px(1830), 0, px(180));
    shape1_->setStyleSheet(QStringLiteral("QFrame { background: #2F6FB8; border: none; }"));
    // Hidden at first, so barTwips reads 0 until setPB gets a positive percent.
    shape1_->hide();

    auto* label3 = new QLabel(QStringLiteral("tunaro.example.org"), frame);
    label3->setObjectName(QStringLiteral("Label3"));
    label3->setGeometry(px(225), px(2220), px(2400), px(255));
    auto* label4 = new QLabel(QStringLiteral("Your music, your library."), frame);
    label4->setObjectName(QStringLiteral("Label4"));
    label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label4->setGeometry(px(2475), px(2220), px(2400), px(255));
    // Both footer labels get 85 percent of their font size and a grey text colour.
    for (QLabel* l : {label3, label4}) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("color: #606060;"));
    }

    // Runs before the two texts below are set, so they replace anything it put into vrs_ or act_.
    tn::controls::localizeWindow(mui, this);
    // Language text 120 is used for the word before the version, with "Version" as the fallback.
    vrs_->setText(VersionLine(tn::controls::windowText(mui, 120, QStringLiteral("Version")), appInfo()));
    act_->clear();
}

QString frmSplash::versionText() const {
    return vrs_->text();
}

void frmSplash::setPB(int percent) {
    const int p = qBound(0, percent, 100);
    if (p == 0) {
        shape1_->hide();
        return;
    }
    // Integer arithmetic: 37 percent gives 37 * 4650 / 100 = 1720 twips (1720.5 truncated) before
    // px turns it into pixels.
    shape1_->resize(px(p * kFullBarTwips / 100), shape1_->height());
    if (shape1_->isHidden())
        shape1_->show();
}

int frmSplash::barTwips() const {
    // Read back from the pixel width, not from the last percent given.
    return shape1_->isHidden() ? 0 : tn::controls::twipsOf(shape1_->width());
}

void frmSplash::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // MakeTopMost is called on the first show only; the cleared flag skips it on later shows.
    if (firstActivation_) {
        firstActivation_ = false;
        MakeTopMost(this);
    }
}

} // namespace tn::desktop
