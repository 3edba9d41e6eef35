/*
 * The converter window: an options page where the user picks output type, target folder, title and
 * hand-set tags, and a progress page listing each queued file. AddFile fills the queue, and
 * UpdateOptionStates, the check box handlers and deleteRule keep the controls in step with the
 * queue size and chosen type. Next checks the title and folder, builds one row per queued file and
 * a ConversionRun with the options, library hooks and a failure prompt, then shows the run's
 * signals in the list and both bars. Cancel or closing asks the run to stop, and runFinished reads
 * its results, deletes it, reports and hides the window.
 */
#include "desktop/convert/FrmConvert.h"

#include "desktop/encset/EncSetForm.h"
#include "desktop/libdialogs/TagEdits.h"
#include "desktop/services/Helpers.h"
#include "medialib/metaedit/MetaEdit.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/files/Files.h"
#include "shared/lang/MUI.h"
#include "shared/textpath/TextPath.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/controls/WindowText.h"
#include "utility/dialogs/WinDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace tn::desktop {

namespace {

// Row colours, 0x00BBGGRR.
constexpr qint32 kDecodingColor = 0x006400;
constexpr qint32 kEncodingColor = 0x640000;
constexpr qint32 kCompletedColor = 0x404040;
// showStatus gives this colour to both Failed and Canceled rows.
constexpr qint32 kFailedColor = 0x0000FF;

// Creates a widget of type W under parent with the given object name, placed at a fixed pixel
// rectangle.
template <class W>
W* make(QWidget* parent, const QString& name, int x, int y, int w, int h) {
    return tn::controls::MakeControl<W>(parent, name, QRect(x, y, w, h));
}

// Labels are always 20 pixels high; the text is read as Latin-1.
QLabel* label(QWidget* parent, const QString& name, const char* text, int x, int y, int w) {
    return tn::controls::MakeLabel(parent, name, QString::fromLatin1(text), QRect(x, y, w, 20));
}

// Check boxes are always 22 pixels high.
QCheckBox* check(QWidget* parent, const QString& name, const char* text, int x, int y, int w) {
    auto* c = make<QCheckBox>(parent, name, x, y, w, 22);
    c->setText(QString::fromLatin1(text));
    return c;
}

} // namespace

// Both pages take the same rectangle (8, 56, 464 by 368); the progress page stays hidden until
// Next swaps them.
frmConvert::frmConvert(tn::medialib::NFMediaLibrary* library, AppSettings& settings, const tn::lang::clsMUI* mui,
                       QWidget* parent, Prompts prompts)
    : QDialog(parent), library_(library), settings_(settings), mui_(mui), prompts_(std::move(prompts)) {
    setObjectName(QStringLiteral("frmConvert"));
    setWindowTitle(QStringLiteral("Convert"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* header = make<tn::controls::OvGradFrame>(this, QStringLiteral("ovGradFrame1"), 0, 0, 480, 48);
    header->setColorA(0xFFFFFF);
    header->setColorB(0xC08040);
    header->setOrient(0);
    header->setCaption(QStringLiteral("Convert"));

    // The options page.
    frame1_ = make<QFrame>(this, QStringLiteral("Frame1"), 8, 56, 464, 368);
    label(frame1_, QStringLiteral("Label1"), "Save as", 8, 10, 60);
    fTitle_ = make<QLineEdit>(frame1_, QStringLiteral("fTitle"), 72, 8, 226, 24);
    fType_ = make<QComboBox>(frame1_, QStringLiteral("fType"), 304, 8, 70, 24);
    fType_->addItems({QStringLiteral("MP3"), QStringLiteral("WMA"), QStringLiteral("WAV")});
    encSetBut_ = make<QPushButton>(frame1_, QStringLiteral("encSetBut"), 380, 7, 76, 26);
    encSetBut_->setText(QStringLiteral("&Settings"));
    label(frame1_, QStringLiteral("Label2"), "Save to", 8, 42, 60);
    fPath_ = make<QLineEdit>(frame1_, QStringLiteral("fPath"), 72, 40, 302, 24);
    browseBUT_ = make<QPushButton>(frame1_, QStringLiteral("browseBUT"), 380, 39, 76, 26);
    browseBUT_->setText(QStringLiteral("Bro&wse"));
    chk1_ = check(frame1_, QStringLiteral("chk1"), "Save to source folder", 72, 70, 190);
    chk2_ = check(frame1_, QStringLiteral("chk2"), "Keep source file title", 266, 70, 190);
    label(frame1_, QStringLiteral("Label3"), "Manually set/overwrite Id3/Tag", 8, 104, 300);
    // Five boxes, 30 pixels apart; the first four own a text field, starting disabled until
    // optClicked follows their box, and the fifth drives the genre list.
    const char* tagNames[5] = {"Title", "Artist", "Album", "Year", "Genre"};
    for (int i = 0; i < 5; ++i) {
        opt_[i] = check(frame1_, QStringLiteral("opt(%1)").arg(i), tagNames[i], 16, 130 + 30 * i, 80);
        if (i < 4) {
            fText_[i] = make<QLineEdit>(frame1_, QStringLiteral("fText(%1)").arg(i), 100, 129 + 30 * i,
                                        i == 3 ? 80 : 356, 24);
            // Index 3 is Year: a narrower field and at most 6 characters, against 100 for the
            // others.
            fText_[i]->setMaxLength(i == 3 ? 6 : 100);
            fText_[i]->setEnabled(false);
        }
        connect(opt_[i], &QCheckBox::clicked, this, [this, i] { optClicked(i); });
    }
    // Placed at y 249, on the line of the fifth box (130 + 30 × 4, less one like the text fields).
    cmbGenre_ = make<QComboBox>(frame1_, QStringLiteral("cmbGenre"), 100, 249, 200, 24);
    cmbGenre_->setEnabled(false);
    chk6_ = check(frame1_, QStringLiteral("chk6"), "Delete original files", 16, 300, 400);
    chk5_ = check(frame1_, QStringLiteral("chk5"), "Add new files to Library", 16, 328, 400);

    // With both chk1 and chk2 checked, each target goes beside its source under the source title,
    // so the own title, folder and browse button start unused.
    fTitle_->setEnabled(false);
    fPath_->setEnabled(false);
    browseBUT_->setEnabled(false);
    chk1_->setChecked(true);
    chk2_->setChecked(true);
    chk5_->setChecked(true);

    // The progress page.
    frame2_ = make<QFrame>(this, QStringLiteral("Frame2"), 8, 56, 464, 368);
    llist_ = make<QTreeWidget>(frame2_, QStringLiteral("llist"), 0, 0, 464, 236);
    llist_->setRootIsDecorated(false);
    llist_->setHeaderLabels({QStringLiteral("Source"), QStringLiteral("Target"), QStringLiteral("Status")});
    llist_->header()->resizeSection(0, 170);
    llist_->header()->resizeSection(1, 190);
    // eventFilter below keeps focus off the list.
    llist_->installEventFilter(this);
    label(frame2_, QStringLiteral("Label4"), "Current file", 0, 246, 200);
    pb1_ = make<tn::controls::OvProgressBar>(frame2_, QStringLiteral("pb1"), 0, 268, 464, 22);
    waitLabel_ = label(frame2_, QStringLiteral("Label6"), "Please wait. It's not possible to display the current "
                                                          "status progress.", 0, 268, 464);
    waitLabel_->lower(); // seen only while the bar above it is hidden
    label(frame2_, QStringLiteral("Label5"), "Overall process", 0, 302, 200);
    pb2_ = make<tn::controls::OvProgressBar>(frame2_, QStringLiteral("pb2"), 0, 324, 464, 22);
    // Both bars show a percentage, 0 to 100.
    for (auto* pb : {pb1_, pb2_}) {
        pb->setMin(0);
        pb->setMax(100);
    }
    frame2_->hide();

    nextBUT_ = make<QPushButton>(this, QStringLiteral("nextBUT"), 300, 432, 84, 28);
    nextBUT_->setText(QStringLiteral("&Next"));
    nextBUT_->setDefault(true);
    cancelBUT_ = make<QPushButton>(this, QStringLiteral("cancelBUT"), 388, 432, 84, 28);
    cancelBUT_->setText(QStringLiteral("&Cancel"));
    setFixedSize(480, 470);

    connect(fType_, &QComboBox::currentIndexChanged, this, &frmConvert::UpdateOptionStates);
    connect(chk1_, &QCheckBox::clicked, this, &frmConvert::chk1Clicked);
    connect(chk2_, &QCheckBox::clicked, this, &frmConvert::chk2Clicked);
    connect(browseBUT_, &QPushButton::clicked, this, &frmConvert::browseClicked);
    connect(encSetBut_, &QPushButton::clicked, this, &frmConvert::encSetClicked);
    connect(nextBUT_, &QPushButton::clicked, this, &frmConvert::nextClicked);
    connect(cancelBUT_, &QPushButton::clicked, this, &frmConvert::cancelClicked);

    // Load.
    tn::controls::localizeWindow(mui_, this);
    LibraryChanged = false;
    if (library_)
        fillGenreList(*library_, cmbGenre_, true);
    // Item data 255 matches the value RunConversion falls back to for a genre out of range.
    if (cmbGenre_->count() == 0) // no open library: the list still offers "none"
        cmbGenre_->addItem(QString(), 255);
    // The type is set before UpdateOptionStates so the WAV case is not taken; the queue may still
    // be empty here, which showEvent covers.
    fType_->setCurrentIndex(0);
    UpdateOptionStates();
    cmbGenre_->setCurrentIndex(0);
    deleteRule();
}

frmConvert::~frmConvert() {
    // run_ is null once runFinished has run, and deleting null does nothing.
    delete run_; // cancels and waits for what still runs
}

// Looks up numbered text in the language tables, with the English text as fallback.
QString frmConvert::text(int number, const char* english) const {
    return tn::controls::windowText(mui_, number, QString::fromLatin1(english));
}

QString frmConvert::shownStatus(RowStatus status) const {
    // The status words are texts 7230 ("ready") to 7235 ("canceled"), in the order of RowStatus.
    return tn::controls::windowText(mui_, 7230 + int(status), statusText(status));
}

// When prompts_.message is set it answers instead of a modal box, and its button is returned as
// is.
QMessageBox::StandardButton frmConvert::message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
    if (prompts_.message)
        return prompts_.message(this, icon, title, text, buttons);
    QMessageBox box(icon, title, text, buttons, this);
    return QMessageBox::StandardButton(box.exec());
}

// Paths that do not exist and exact repeats of a queued path are ignored, so one file is never
// queued twice.
void frmConvert::AddFile(const QString& path) {
    if (!tn::files::exists(path))
        return;
    for (const ConvertItem& q : queue_)
        if (q.FullPath == path)
            return;
    ConvertItem item;
    item.FullPath = path;
    item.FileName = FileNamePart(path);
    // Folder is what precedes the name, separator kept: for "C:\Music\a.b.mp3" the name is
    // "a.b.mp3", the folder "C:\Music\" and the title "a.b", cut at the last dot.
    item.Folder = path.left(path.size() - item.FileName.size());
    const int dot = item.FileName.lastIndexOf(u'.');
    // A name without an extension is its own title.
    item.Title = dot >= 0 ? item.FileName.left(dot) : item.FileName;
    queue_ << item;
}

void frmConvert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // AddFile calls follow construction, so the first show redoes the option states for the full
    // queue.
    if (firstActivation_) {
        firstActivation_ = false;
        UpdateOptionStates(); // the queue is complete by now
    }
}

// Three cases: WAV turns all tag boxes off; several files lock the title; one file enables
// everything and lets chk2Clicked refresh the title.
void frmConvert::UpdateOptionStates() {
    // There are encoder settings for MP3 and WMA only.
    encSetBut_->setEnabled(fType_->currentIndex() != OF_WAV);
    if (fType_->currentIndex() == OF_WAV) {
        for (int i = 0; i < 5; ++i) {
            opt_[i]->setChecked(false);
            opt_[i]->setEnabled(false);
            optClicked(i);
        }
        return;
    }
    if (queue_.size() > 1) {
        opt_[0]->setChecked(false);
        opt_[0]->setEnabled(false);
        optClicked(0);
        for (int i = 1; i < 5; ++i)
            opt_[i]->setEnabled(true);
        // RunConversion uses fTitle_ only while it is enabled, so disabling it here makes every
        // target take its own file's title instead of one shared name.
        fText_[0]->setText(QStringLiteral("{file title}"));
        fText_[0]->setEnabled(false);
        chk2_->setChecked(true);
        chk2_->setEnabled(false);
        fTitle_->setText(QStringLiteral("{multiple files}"));
        fTitle_->setEnabled(false);
        deleteRule();
        return;
    }
    for (int i = 0; i < 5; ++i)
        opt_[i]->setEnabled(true);
    // An empty queue leaves the Title field blank.
    fText_[0]->setText(queue_.isEmpty() ? QString() : queue_[0].Title);
    chk2_->setEnabled(true);
    chk2Clicked();
}

// Indexes 0 to 3 switch their text field, index 4 the genre list.
void frmConvert::optClicked(int index) {
    if (index < 4)
        fText_[index]->setEnabled(opt_[index]->isChecked());
    else
        cmbGenre_->setEnabled(opt_[4]->isChecked());
}

void frmConvert::chk1Clicked() {
    // Unchecking "Save to source folder" hands the target folder to fPath_ and the browse button.
    const bool own = !chk1_->isChecked();
    fPath_->setEnabled(own);
    browseBUT_->setEnabled(own);
    deleteRule();
}

void frmConvert::chk2Clicked() {
    fTitle_->setEnabled(!chk2_->isChecked());
    // With one file and the source title kept, the shown title follows that file.
    if (queue_.size() == 1 && chk2_->isChecked())
        fTitle_->setText(queue_[0].Title);
    deleteRule();
}

void frmConvert::deleteRule() {
    // With both boxes checked the target sits beside its source under the same title, so "Delete
    // original files" is cleared and locked.
    if (chk1_->isChecked() && chk2_->isChecked()) {
        chk6_->setChecked(false);
        chk6_->setEnabled(false);
    } else {
        chk6_->setEnabled(true);
    }
}

void frmConvert::browseClicked() {
    const QString title = text(7250, "Select output folder");
    QString chosen;
    // prompts_.browseFolder replaces the folder dialog when set; an empty answer leaves the path
    // as it was.
    if (prompts_.browseFolder) {
        chosen = prompts_.browseFolder(this, title);
    } else {
        tn::dialogs::ovkWinDialog dialog;
        dialog.setLanguage(mui_);
        dialog.setTitle(title);
        if (dialog.BrowseFolder())
            chosen = dialog.Result().toString();
    }
    if (!chosen.isEmpty())
        fPath_->setText(tn::textpath::NormalizePath(chosen, true));
}

void frmConvert::encSetClicked() {
    if (fType_->currentIndex() == OF_WAV)
        return;
    // The settings form edits settings_, from which RunConversion later takes the encoder setup.
    encSetForm dialog(settings_, mui_, this);
    dialog.setFileType(fType_->currentIndex());
    dialog.exec();
}

void frmConvert::nextClicked() {
    // Next closes the window once the progress page shows.
    if (frame2_->isVisible() || !frame1_->isVisible()) {
        hide();
        return;
    }
    // The name checked is the title field plus the type, e.g. "song.MP3"; the folder is checked
    // only when the user chose one.
    if (!IsValidFileName(fTitle_->text() + u'.' + fType_->currentText())) {
        message(QMessageBox::Warning, text(7236, "Save As"), text(7237, "Invalid filename."), QMessageBox::Ok);
        return;
    }
    if (!chk1_->isChecked() && !IsUsableFolder(fPath_->text())) {
        message(QMessageBox::Warning, text(7238, "Save To"), text(7239, "Invalid target folder."), QMessageBox::Ok);
        return;
    }
    // A disabled Next is what cancelClicked takes as a run under way; with an empty queue the
    // window stays on the options page with Next off.
    nextBUT_->setEnabled(false);
    if (queue_.isEmpty())
        return;
    pb1_->setValue(0);
    pb2_->setValue(0);
    llist_->clear();
    frame2_->show();
    frame1_->hide();
    RunConversion();
}

void frmConvert::cancelClicked() {
    // Next still enabled means no run began, so Cancel just hides.
    if (nextBUT_->isEnabled()) {
        hide();
        return;
    }
    // Once a cancel is asked, the disabled button ignores further clicks.
    if (!run_ || !cancelBUT_->isEnabled())
        return;
    if (message(QMessageBox::Question, text(7240, "Cancel"), text(7241, "Cancel conversion process?"),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!run_) // the run ended while the question was open
        return;
    cancelBUT_->setEnabled(false);
    run_->cancel();
}

void frmConvert::closeEvent(QCloseEvent* event) {
    // Closing during a run counts as a confirmed cancel; the window hides once the run has stopped.
    if (run_ && run_->isRunning()) {
        event->ignore();
        cancelBUT_->setEnabled(false);
        run_->cancel();
        return;
    }
    // Without a running run the window closes normally.
    QDialog::closeEvent(event);
}

bool frmConvert::eventFilter(QObject* watched, QEvent* event) {
    // Focus passes to Next or, during a run, Cancel; returning false still lets the list see the
    // event.
    if (watched == llist_ && event->type() == QEvent::FocusIn) {
        (nextBUT_->isEnabled() ? nextBUT_ : cancelBUT_)->setFocus();
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

// Row i of the list and of the run stands for queue_[i]; the run's row numbers, topLevelItem and
// queue_[row] in the prompt rely on that order.
void frmConvert::RunConversion() {
    const QString type = fType_->currentText();
    QVector<ConversionRun::Row> rows;
    QString ownFolder;
    if (fPath_->isEnabled()) {
        ownFolder = tn::textpath::NormalizePath(fPath_->text(), true);
        // The folder check accepts a folder that can be made; it is made now, so the files can go there.
        QDir().mkpath(ownFolder);
    }
    for (const ConvertItem& item : queue_) {
        // E.g. title "song" with type "MP3" gives "song.mp3" in the chosen folder or the source's
        // own.
        const QString name = (fTitle_->isEnabled() ? fTitle_->text() : item.Title) + u'.' + type.toLower();
        const QString folder = ownFolder.isEmpty() ? item.Folder : ownFolder;
        auto* row = new QTreeWidgetItem(llist_);
        row->setText(0, item.FileName);
        row->setData(0, Qt::UserRole, item.FullPath);
        row->setToolTip(0, item.FullPath);
        row->setText(1, name);
        row->setData(1, Qt::UserRole, QString(folder + name));
        row->setToolTip(1, folder + name);
        row->setText(2, shownStatus(RowStatus::Ready));
        rows.append({item.FullPath, folder + name});
    }

    ConversionOptions options;
    options.outputType = type;
    // Anything but WMA, WAV included, takes the MP3 encoder setup.
    options.encoding = EncoderSetupFor(settings_, type == QLatin1String("WMA") ? OF_WMA : OF_MP3);
    options.parallel = parallel_;
    options.deleteSources = chk6_->isChecked();
    options.addToLibrary = chk5_->isChecked();
    TagOverrides& o = options.overrides;
    // Only checked boxes set an override; an unset one keeps the source's tag.
    if (opt_[0]->isChecked())
        o.Title = fText_[0]->text();
    if (opt_[1]->isChecked())
        o.Artist = fText_[1]->text();
    if (opt_[2]->isChecked())
        o.Album = fText_[2]->text();
    if (opt_[3]->isChecked())
        o.Year = fText_[3]->text();
    if (opt_[4]->isChecked()) {
        o.setGenre = true;
        o.GenreText = cmbGenre_->currentText();
        const int id = cmbGenre_->currentData().toInt();
        // An id outside 0 to 255 becomes 255, the same value as the "none" item.
        o.GenreID = id >= 0 && id <= 255 ? quint8(id) : 255;
    }

    ConversionRun::Library lib;
    // Without a library both hooks stay empty functions.
    if (library_) {
        lib.add = [this](const QString& path) { return library_->Add(path); };
        lib.remove = [this](const QString& path) { return library_->Remove(path); };
    }
    // Runs on the window's thread for each failed row; Abort and Retry map as named, any other
    // answer counts as Ignore.
    run_ = new ConversionRun(rows, options, lib, [this](int row, const ConversionFailure& why) {
        QString shown = text(7243, "The current conversion was not completed successfully.");
        const QString reason = failureReason(row, why);
        if (!reason.isEmpty()) {
            // mui_ is used only with a non-empty reason, and failureReason gives one only when
            // mui_ is set.
            const QString whole = mui_->Text(7150, {queue_[row].FileName, reason});
            shown += QStringLiteral("\n\n") + whole;
            // The row keeps the reason once the question is answered.
            if (QTreeWidgetItem* item = llist_->topLevelItem(row)) {
                item->setText(2, mui_->Text(7158, {reason}));
                item->setToolTip(2, whole);
            }
        }
        const auto answer = message(QMessageBox::Critical, text(7242, "Error"), shown,
                                    QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        return answer == QMessageBox::Abort   ? FailureAnswer::Abort
               : answer == QMessageBox::Retry ? FailureAnswer::Retry
                                              : FailureAnswer::Ignore;
    });
    connect(run_, &ConversionRun::rowStatus, this, &frmConvert::showStatus);
    connect(run_, &ConversionRun::fileProgress, this, [this](int percent, bool visible) {
        pb1_->setVisible(visible);
        pb1_->setValue(percent);
    });
    connect(run_, &ConversionRun::overallProgress, pb2_, &tn::controls::OvProgressBar::setValue);
    // Queued, so runFinished, which deletes run_, runs only after the emit has returned.
    connect(run_, &ConversionRun::finished, this, &frmConvert::runFinished, Qt::QueuedConnection);
    run_->start();
}

QString frmConvert::failureReason(int row, const ConversionFailure& why) const {
    // No language tables or a row outside the queue gives no reason, and the prompt then shows
    // only the general text.
    if (!mui_ || row < 0 || row >= queue_.size())
        return {};
    const tn::lang::clsMUI& mui = *mui_;
    QString reason;
    switch (why.kind) {
    case ConversionFailure::None:
        return {};
    case ConversionFailure::SourceUnreadable:
        reason = mui.Text(7151, {why.detail});
        break;
    case ConversionFailure::NotDecodable:
        reason = mui.Text(7152, {sourceType(queue_[row].FullPath)});
        break;
    case ConversionFailure::AlreadyWav:
        reason = mui.Text(7153);
        break;
    case ConversionFailure::TargetExists:
        reason = mui.Text(7154);
        break;
    case ConversionFailure::TargetFolder:
        reason = mui.Text(7155, {why.detail});
        break;
    case ConversionFailure::NoWorkFolder:
        reason = mui.Text(7156);
        break;
    case ConversionFailure::EncodeFailed:
        // The encoder's own reason is shown when it gave one, else a general text.
        reason = why.detail.isEmpty() ? mui.Text(7157) : mui.Text(7145, {why.detail});
        break;
    case ConversionFailure::TagsFailed:
        reason = mui.Text(7146, {why.detail});
        break;
    }
    return reason;
}

void frmConvert::showStatus(int row, RowStatus status) {
    // A row number without a list item is ignored.
    QTreeWidgetItem* item = llist_->topLevelItem(row);
    if (!item)
        return;
    item->setText(2, shownStatus(status));
    switch (status) {
    case RowStatus::Ready:
        SetListItemColor(item, 0);
        break;
    case RowStatus::Decoding:
        SetListItemColor(item, kDecodingColor);
        break;
    case RowStatus::Encoding:
        SetListItemColor(item, kEncodingColor);
        break;
    case RowStatus::Completed:
        SetListItemColor(item, kCompletedColor);
        break;
    case RowStatus::Failed:
    case RowStatus::Canceled:
        SetListItemColor(item, kFailedColor);
        break;
    }
    // Scrolls so the row that last changed stays in view.
    llist_->scrollToItem(item);
}

void frmConvert::runFinished() {
    // The results are read before run_ is deleted; LibraryChanged, once true, stays true.
    if (!run_)
        return;
    LibraryChanged = LibraryChanged || run_->libraryChanged();
    const bool canceled = run_->wasCanceled();
    const int failures = run_->failures();
    delete run_;
    run_ = nullptr;
    // A cancel is reported as such even when rows failed before it; otherwise the failures count
    // against the queue size, e.g. "2 of 5 files failed."
    if (canceled) {
        message(QMessageBox::Information, text(7244, "Canceled"), text(7245, "Conversion canceled."), QMessageBox::Ok);
    } else if (failures == 0) {
        message(QMessageBox::Information, text(7246, "Success"), text(7247, "Conversion completed."), QMessageBox::Ok);
    } else {
        message(QMessageBox::Warning, text(7248, "Results"),
                text(7249, "Conversion completed with errors: %1 of %2 files failed.")
                    .arg(failures)
                    .arg(queue_.size()),
                QMessageBox::Ok);
    }
    hide();
}

} // namespace tn::desktop
