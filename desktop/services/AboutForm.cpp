/*
 * Builds the modal, frameless about box. It has a gradient title strip with its own close button,
 * a gradient upper band holding the logo and version line, a column of fixed labels, a read-only
 * credits box and a Close button. The layout is given in twips and turned into pixels through px.
 * The title, version and credits are filled in only after localizeWindow has run over the window.
 * The three accessors read those texts back from the widgets that show them.
 */
#include "desktop/services/AboutForm.h"

#include "desktop/services/AppInfo.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "shared/lang/MUI.h"
#include "utility/controls/Twips.h"
#include "utility/controls/WindowText.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tn::desktop {

namespace {
using tn::controls::px;
} // namespace

aboutForm::aboutForm(const tn::lang::clsMUI* mui, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("aboutForm"));
    setModal(true);
    // Every child placed from width() or height() depends on this fixed size, so it must be set
    // before any of them.
    setFixedSize(px(6300), px(5400));
    setStyleSheet(QStringLiteral("aboutForm { border: 1px solid #808080; background: white; }"));
    setAutoFillBackground(true);

    auto* upper = new tn::controls::OvGradFrame(this);
    upper->setObjectName(QStringLiteral("OvGradFrame2"));
    // The band starts just below the 330-twip title strip and so never overlaps it.
    upper->setGeometry(0, px(330), width(), px(1650));
    upper->setColorA(0xFFFFFF);
    upper->setColorB(0xF0E0D0);
    upper->setBorderStyle(0);

    menuBar_ = new tn::controls::OvGradFrame(this);
    menuBar_->setObjectName(QStringLiteral("menuBar"));
    menuBar_->setGeometry(0, 0, width(), px(330));
    menuBar_->setColorA(0x8F4F1B);
    menuBar_->setColorB(0xD88D3C);
    menuBar_->setOrient(0);
    menuBar_->setForeColor(0xFFFFFF);
    QFont captionFont = font();
    captionFont.setBold(true);
    menuBar_->setCaptionFont(captionFont);
    // A click on the title bar brings the window to the front.
    connect(menuBar_, &tn::controls::OvGradFrame::Click, this, [this] {
        raise();
        activateWindow();
    });

    auto* xBut = new tn::controls::OvButton(menuBar_);
    xBut->setObjectName(QStringLiteral("xBut"));
    xBut->setText(QStringLiteral("×"));
    // A 270-twip square with 30 twips above it fills the 330-twip strip's height evenly.
    xBut->setGeometry(width() - px(330), px(30), px(270), px(270));
    // Both buttons hide the box instead of deleting it, so the accessors can still be called
    // afterwards.
    connect(xBut, &QAbstractButton::clicked, this, &QWidget::hide);

    auto* logo = new QLabel(upper);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(SmallLogo());
    // The size is given in plain pixels, not twips, to match the 160 x 48 pixmap that SmallLogo
    // draws.
    logo->setGeometry(px(300), px(225), 160, 48);

    vrs_ = new QLabel(upper);
    vrs_->setObjectName(QStringLiteral("vrs"));
    vrs_->setGeometry(px(300), px(1050), px(5700), px(255));

    const char* labels[8] = {"Other credits:",
                             "Tunaro: a personal music library with a media web server.",
                             "Free software for Debian Linux.",
                             "Built with Qt, SQLite, FFmpeg, libcdio and GD.",
                             "",
                             "",
                             "",
                             "News and updates:  tunaro.example.org"};
    // tops[i] is the twip offset of labels[i]; the zeros belong to the empty, hidden entries.
    const int tops[8] = {2130, 3420, 3690, 3960, 0, 0, 0, 4440};
    for (int i = 0; i < 8; ++i) {
        auto* l = new QLabel(QString::fromUtf8(labels[i]), this);
        l->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        l->setGeometry(px(300), px(tops[i]), px(5700), px(255));
        // Empty entries still get a label, so the object names keep running from Label1 to Label8.
        if (!labels[i][0])
            l->hide();
    }

    text1_ = new QPlainTextEdit(this);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setReadOnly(true);
    // The credits cannot be selected with the mouse.
    text1_->setTextInteractionFlags(Qt::NoTextInteraction);
    text1_->setGeometry(px(300), px(2430), px(5700), px(900));

    auto* closeBut = new QPushButton(QStringLiteral("&Close"), this);
    closeBut->setObjectName(QStringLiteral("closeBut"));
    closeBut->setGeometry(width() - px(1500), height() - px(555), px(1200), px(375));
    closeBut->setDefault(true);
    connect(closeBut, &QPushButton::clicked, this, &QWidget::hide);

    tn::controls::localizeWindow(mui, this);
    // Text 81 takes the product name as its argument; with no mui, or an empty result, the English
    // fallback is used.
    QString title = mui ? mui->Text(81, {appInfo().ProductName}) : QString();
    if (title.isEmpty())
        title = QStringLiteral("About ") + appInfo().ProductName;
    // The two leading blanks only indent the caption, and titleText trims them off again.
    menuBar_->setCaption(QStringLiteral("  ") + title);
    // VersionLine lower-cases the localized word, appends a blank and the version, and adds "
    // (Beta)" on a beta build.
    vrs_->setText(VersionLine(tn::controls::windowText(mui, 120, QStringLiteral("Version")), appInfo()));
    text1_->setPlainText(QStringLiteral("MP3 Encoding by LAME"));
}

QString aboutForm::titleText() const {
    return menuBar_->Caption().trimmed();
}

QString aboutForm::versionText() const {
    return vrs_->text();
}

QString aboutForm::creditsText() const {
    return text1_->toPlainText();
}

} // namespace tn::desktop
