/*
 * Walks a first-run user through setting up the library, with a side bar of step labels and one
 * stacked frame per page, only the current one shown. Next moves the page on: the folders page
 * opens the media-folders editor, and the ready page starts a scan through the refreshLibrary
 * hook, the index engine or the library's own refresh. The scan's completion signal, from the
 * engine or the library, presses Next once more to reach the last page. scanEnded_ and engineScan_
 * keep a scan from ending twice or falling back twice.
 */
#include "desktop/engine/WizardForm.h"

#include "desktop/engine/IndexEngineForm.h"
#include "desktop/engine/MediaFoldersForm.h"
#include "medialib/root/NFMediaLibrary.h"
#include "shared/lang/MUI.h"
#include "utility/controls/Twips.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tn::desktop {

namespace {

using tn::controls::px;

// Makes a word-wrapped, top-left aligned label as wide as the page frame, placed at the given
// offset from the frame's top.
QLabel* pageLabel(QWidget* frame, const QString& name, const QString& text, int top, int height) {
    auto* label = new QLabel(text, frame);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(0, px(top), px(3900), px(height));
    return label;
}

} // namespace

wizForm::wizForm(IndexEngineForm* engine, tn::medialib::NFMediaLibrary& library, const tn::lang::clsMUI& mui,
                 QWidget* parent)
    : QDialog(parent), engine_(engine), library_(library), mui_(mui) {
    setObjectName(QStringLiteral("wizForm"));
    setWindowTitle(QStringLiteral("Welcome to Tunaro"));
    setFixedSize(px(6330), px(3180));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(font().pointSize());
    setFont(tahoma);

    auto* side = new QFrame(this);
    side->setObjectName(QStringLiteral("sideBar"));
    side->setGeometry(0, 0, px(2190), px(3180));
    side->setAutoFillBackground(true);
    QPalette sidePalette = side->palette();
    sidePalette.setColor(QPalette::Window, QColor(0xEE, 0xF2, 0xF8));
    side->setPalette(sidePalette);
    const char* const steps[4] = {"Welcome", "Add media folders", "Search for music", "Finish"};
    for (int i = 0; i < 4; ++i) {
        lbl_[i] = new QLabel(QString::fromLatin1(steps[i]), side);
        lbl_[i]->setObjectName(QStringLiteral("lbl(%1)").arg(i));
        lbl_[i]->setGeometry(px(180), px(240 + i * 360), px(1950), px(300));
        QPalette p = lbl_[i]->palette();
        p.setColor(QPalette::WindowText, QColor(128, 128, 128));
        lbl_[i]->setPalette(p);
    }

    const char* const pages[5][2] = {
        {"Welcome to Tunaro.",
         "This wizard helps you set up your music library: pick the folders that hold your music, and Tunaro "
         "finds the audio files in them."},
        {"Add media folders.",
         "Click Next and add one or more folders that hold your MP3, WMA and WAV files."},
        {"Ready to search.",
         "Click Next to search your media folders for audio files. This may take a while."},
        {"Searching for audio files...", "Please wait while the library is built."},
        {"Your library is ready.", "Tunaro keeps it up to date in the background. Enjoy your music!"},
    };
    // All page frames share one geometry and start hidden, so the page changes by showing one
    // frame and hiding the previous one.
    for (int i = 0; i < 5; ++i) {
        auto* frame = new QFrame(this);
        frame->setObjectName(QStringLiteral("wFrame(%1)").arg(i));
        frame->setGeometry(px(2310), px(60), px(3900), px(2460));
        QLabel* title =
            pageLabel(frame, QStringLiteral("Label1(%1)").arg(i), QString::fromUtf8(pages[i][0]), 120, 360);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        pageLabel(frame, QStringLiteral("Label2(%1)").arg(i), QString::fromUtf8(pages[i][1]), 600, 1200);
        frame->hide();
        wFrame_[i] = frame;
    }
    // scanPC_ starts empty, and startScan clears it again at each scan.
    scanPC_ = pageLabel(wFrame_[Scanning], QStringLiteral("scanPC"), QString(), 1860, 300);
    pageLabel(wFrame_[Finished], QStringLiteral("Label3"),
              QStringLiteral("Click Finish to start using Tunaro."), 1860, 300);

    nextBUT_ = new QPushButton(QStringLiteral("&Next >"), this);
    nextBUT_->setObjectName(QStringLiteral("nextBUT"));
    nextBUT_->setGeometry(px(3480), px(2640), px(1320), px(405));
    nextBUT_->setDefault(true);
    connect(nextBUT_, &QPushButton::clicked, this, &wizForm::nextClicked);
    closeBut_ = new QPushButton(QStringLiteral("&Close"), this);
    closeBut_->setObjectName(QStringLiteral("closeBut"));
    closeBut_->setGeometry(px(4890), px(2640), px(1320), px(405));
    connect(closeBut_, &QPushButton::clicked, this, &QDialog::reject);

    if (engine_) {
        connect(engine_, &IndexEngineForm::IndexCompleted, this, &wizForm::LibRefreshComplete);
        connect(engine_, &IndexEngineForm::LinkLost, this, [this] {
            // A scan the engine can no longer finish goes to the library's own refresh.
            if (page_ == Scanning && engineScan_ && !scanEnded_ && !runLibraryRefresh())
                scanFailed();
        });
    }
    // Both the engine's and the library's completion go to the same slot, which acts only on the
    // first one during a scan.
    connect(&library_, &tn::medialib::NFMediaLibrary::RefreshComplete, this, &wizForm::LibRefreshComplete);

    if (mui_.LCID() > 0)
        mui_.SetFormLang(this);
    wFrame_[Welcome]->show();
    ShowStep();
}

void wizForm::ShowStep() {
    for (int i = 0; i < 4; ++i) {
        // Only labels up to the current page change: earlier ones turn dark grey and plain, the
        // current one blue and bold, and later ones keep their initial grey.
        if (i > page_)
            break;
        QPalette p = lbl_[i]->palette();
        QFont f = lbl_[i]->font();
        if (i < page_) {
            p.setColor(QPalette::WindowText, QColor(64, 64, 64));
            f.setBold(false);
        } else {
            p.setColor(QPalette::WindowText, QColor(0, 0, 255));
            f.setBold(true);
        }
        lbl_[i]->setPalette(p);
        lbl_[i]->setFont(f);
    }
}

void wizForm::showPage(int page) {
    // Relies on page_ still holding the page being left.
    wFrame_[page]->show();
    wFrame_[page_]->hide();
    page_ = page;
}

void wizForm::nextClicked() {
    switch (page_) {
    case Welcome:
        showPage(Folders);
        ShowStep();
        break;
    case Folders: {
        bool changed = false;
        {
            // The editor lives in its own block so it is destroyed before the wizard moves on.
            // Only a folder added or removed in it lets the wizard advance; otherwise a warning is
            // shown and the page stays.
            mmFoldersForm editor(library_, mui_, this);
            editor.exec();
            changed = editor.FoldersChanged;
        }
        if (!changed) {
            QMessageBox::warning(this, mui_.Text(138), mui_.Text(137));
            break;
        }
        page_ = ReadyToScan;
        ShowStep();
        wFrame_[ReadyToScan]->show();
        wFrame_[Folders]->hide();
        break;
    }
    case ReadyToScan:
        startScan();
        break;
    // Reached through LibRefreshComplete when a scan ends. It undoes the disabling done by
    // startScan and turns Next into the Finish button, whose text falls back to "&Finish" when the
    // language gives none.
    case Scanning:
        ShowStep();
        setEnabled(true);
        showPage(Finished);
        closeBut_->hide();
        nextBUT_->setText(mui_.Text(139).isEmpty() ? QStringLiteral("&Finish") : mui_.Text(139));
        nextBUT_->setDefault(true);
        nextBUT_->setFocus();
        break;
    case Finished:
        accept();
        break;
    default:
        break;
    }
}

void wizForm::startScan() {
    // Disables the whole window during the scan so no button can be pressed until the scan ends or
    // fails.
    setEnabled(false);
    scanPC_->clear();
    showPage(Scanning);
    scanEnded_ = false;
    engineScan_ = false;
    if (engine_) // the end of the run is what moves the wizard on
        engine_->CompletedEventsEnabled = true;
    // The refreshLibrary hook, when set, replaces the engine. When neither starts a scan, the
    // library's own refresh is tried, and only if that also fails does the wizard go back to the
    // ready page.
    if (refreshLibrary)
        engineScan_ = refreshLibrary(true);
    else if (engine_)
        engineScan_ = engine_->Start(true);
    if (!engineScan_ && !runLibraryRefresh())
        scanFailed();
}

bool wizForm::runLibraryRefresh() {
    // Clearing engineScan_ means a later lost engine link no longer triggers this fallback; the
    // refresh is asked only of a library that reports Ready.
    engineScan_ = false;
    return library_.Ready() && library_.Refresh(QString(), true);
}

void wizForm::scanFailed() {
    // Re-enables the window and returns to the ready page so the user can try the scan again.
    setEnabled(true);
    showPage(ReadyToScan);
    QMessageBox::warning(this, mui_.Text(653), mui_.Text(652));
}

void wizForm::LibRefreshComplete() {
    // Ignores completions outside a scan and any after the first, so the scan ends once even when
    // both the engine and the library signal.
    if (page_ != Scanning || scanEnded_)
        return;
    scanEnded_ = true;
    nextClicked();
}

} // namespace tn::desktop
