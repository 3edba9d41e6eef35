/*
 * Builds the options dialog: eight check boxes under four bold headings, each box bound through
 * settingOf to one Boolean of the settings record it is given. The constructor fills the boxes
 * from that record. OK copies the boxes into a copy of the record, settles the outside player's
 * menu choice and saves the copy with SaveAppSettings, taking it into the shared record only when
 * the save succeeds. Cancel leaves the record untouched.
 */
#include "desktop/services/ConfigForm.h"

#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"
#include "shared/lang/MUI.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/OvCheckBox.h"
#include "utility/controls/WindowText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace tn::desktop {

namespace {

// Maps a box index to its setting. The order must match the constructor's texts, two boxes per
// heading: 0 and 1 Startup, 2 and 3 Play, 4 and 5 Pop Messages, 6 and 7 Misc. Index 7 and any
// index outside 0 to 7 give CheckForUpdates.
bool* settingOf(AppSettings& s, int index) {
    switch (index) {
    case 0:
        return &s.ShowLoadWindow;
    case 1:
        return &s.DefragDatabaseOnLoad;
    case 2:
        return &s.MPDefaultPlayer;
    case 3:
        return &s.WinampMenu;
    case 4:
        return &s.MsgLibRefreshResults;
    case 5:
        return &s.MsgNewAudioCD;
    case 6:
        return &s.ShowLogo;
    default:
        return &s.CheckForUpdates;
    }
}

} // namespace

configForm::configForm(AppSettings& settings, const tn::lang::clsMUI* mui, QWidget* parent,
                       std::function<void(QWidget*, const QString&, const QString&)> reportFailure)
    : QDialog(parent), settings_(settings), mui_(mui), reportFailure_(std::move(reportFailure)) {
    setObjectName(QStringLiteral("configForm"));
    setWindowTitle(QStringLiteral("Preferences & Settings"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Without a reporter, a failed save is shown in a critical message box with the given title
    // and text.
    if (!reportFailure_)
        reportFailure_ = [](QWidget* parent, const QString& text, const QString& title) {
            QMessageBox::critical(parent, title, text);
        };

    auto* tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("TabStrip1"));
    tabs->addTab(QStringLiteral("All"));
    auto* page = new QFrame(this);
    page->setFrameShape(QFrame::StyledPanel);
    auto* pageLayout = new QVBoxLayout(page);
    const char* groups[4] = {"Startup", "Play", "Pop Messages", "Misc"};
    const char* texts[kOptions] = {"Show startup window",
                                   "Defragment database on load - once a day (recommended)",
                                   "Use built-in microplayer (if unchecked, the system's default player is used)",
                                   "Show outside player context menus (only if the player is installed)",
                                   "Library refresh results report",
                                   "New Audio CD warning",
                                   "Show Tunaro logo on list",
                                   "Check for updates (Internet access required)"};
    for (int g = 0; g < 4; ++g) {
        auto* heading = new QLabel(QString::fromLatin1(groups[g]), page);
        heading->setObjectName(QStringLiteral("Label%1").arg(g + 1));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        if (g > 0)
            pageLayout->addSpacing(6);
        pageLayout->addWidget(heading);
        // Group g holds boxes 2g and 2g+1, so group 2 (Pop Messages) gets boxes 4 and 5.
        for (int i = 2 * g; i < 2 * g + 2; ++i) {
            boxes_[i] = new tn::controls::OvCheckBox(page);
            boxes_[i]->setObjectName(QStringLiteral("cfg_opt(%1)").arg(i));
            boxes_[i]->setIndex(i);
            boxes_[i]->setText(QString::fromLatin1(texts[i]));
            auto* row = new QHBoxLayout;
            row->addSpacing(16);
            row->addWidget(boxes_[i]);
            pageLayout->addLayout(row);
        }
    }
    const tn::controls::OkCancel pair = tn::controls::MakeOkCancel(this);
    QPushButton* okBut = pair.okBut;
    QPushButton* cancelBUT = pair.cancelBUT;
    QHBoxLayout* buttons = tn::controls::OkCancelRow(pair);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->addWidget(tabs);
    outer->addWidget(page);
    outer->addSpacing(10);
    outer->addLayout(buttons);
    connect(okBut, &QPushButton::clicked, this, &configForm::okClicked);
    connect(cancelBUT, &QPushButton::clicked, this, [this] {
        DialogResult = 2;
        hide();
    });

    tn::controls::localizeWindow(mui_, this);
    for (int i = 0; i < kOptions; ++i)
        boxes_[i]->setValue(*settingOf(settings_, i) ? 1 : 0);
    // Keeps the effective value the player menu box started with, so OK can tell whether the user
    // changed it.
    playerMenuShown_ = settings_.WinampMenu;
    LogoChanged = false;
}

void configForm::okClicked() {
    // Works on a copy, so a failed save leaves the shared settings, LogoChanged and DialogResult
    // as they were.
    AppSettings next = settings_;
    for (int i = 0; i < kOptions; ++i)
        *settingOf(next, i) = boxes_[i]->Value() == 1;
    // The player menu box shows the choice as in effect; only a change of it is a new choice.
    if (next.WinampMenu != playerMenuShown_) {
        // Example: the stored choice is on but the player is missing, so the box shows unchecked.
        // Left unchecked, the choice stays on. Checked, the choice is on and the menu is on only
        // if FindOutsidePlayer now finds the player.
        next.WinampMenuChoice = next.WinampMenu;
        next.WinampMenu = next.WinampMenuChoice && FindOutsidePlayer();
    }
    // Compared with the settings before OK, and published through LogoChanged only after the save
    // succeeds.
    const bool logoChanged = next.ShowLogo != settings_.ShowLogo;
    QString failed;
    if (!SaveAppSettings(next, &failed)) {
        // Not shown as saved: the dialog stays open and the settings in memory stay as they were.
        QString text = mui_ ? mui_->Text(7001, {failed}) : QString();
        // Language text 7001 takes the name of the failed setting. With no text source, or an
        // empty text, the English message is used.
        if (text.isEmpty())
            text = QStringLiteral("The settings could not be saved (%1). Check that your settings folder can be "
                                  "written, then try again.")
                       .arg(failed);
        reportFailure_(this, text, tn::controls::windowText(mui_, 7002, QStringLiteral("Preferences & Settings")));
        return;
    }
    settings_ = next;
    LogoChanged = logoChanged;
    DialogResult = 1;
    hide();
}

} // namespace tn::desktop
