/*
 * Runs a two-page CD rip wizard: page 1 holds the output format, target folder, subfolder,
 * file-name pattern and library choices, and page 2 lists one row per track and drives a
 * RipPipeline run. The first show loads the page 1 choices from the CD-Rip settings. The first
 * Next checks the folder and every file name and marks each failing row red, which disables Next.
 * The second Next turns the rows into a RipJob, and the pipeline's signals then recolour rows,
 * move the progress bars and end in runEnded. The caller must set the disc members and track
 * arrays before the first show and before Next, because FormLoad and PrepareTrackList read them
 * there.
 */
#include "desktop/cdrip/RipWizForm.h"

#include "desktop/cdrip/RipNames.h"
#include "desktop/cdrip/RipPipeline.h"
#include "desktop/encset/EncSetForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/Helpers.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/NewFile.h"
#include "shared/lang/MUI.h"
#include "shared/sysfolders/SysFolders.h"
#include "shared/textpath/TextPath.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/dialogs/WinDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace tn::desktop {

namespace {

using tn::controls::MakeButton;
using tn::controls::MakeControl;
using tn::controls::MakeLabel;

// Every setting key is this prefix followed by its name, e.g. "CD-Rip\Output Format".
constexpr const char* kSection = "CD-Rip\\";

// Packs red into the low byte, green into the next and blue into the third: rgb(0, 100, 0) is 100
// << 8 = 25600 and rgb(0, 0, 255) is 255 << 16 = 16711680.
constexpr qint32 rgb(int r, int g, int b) {
    return r | (g << 8) | (b << 16);
}
// These values are stored in a status cell's Qt::UserRole, and the duplicate check compares them
// against kRed to find rows that have already failed.
constexpr qint32 kRed = rgb(255, 0, 0), kBlue = rgb(0, 0, 255), kGrey = rgb(64, 64, 64),
                 kGreen = rgb(0, 100, 0), kBlack = rgb(0, 0, 0);

QString setting(const char* name, const QString& defaultValue) {
    return ReadAppSetting(QLatin1String(kSection) + QLatin1String(name), defaultValue);
}

void storeSetting(const char* name, const QString& value) {
    WriteAppSetting(QLatin1String(kSection) + QLatin1String(name), value);
}

// Default for the browseFolder seam; gives an empty string when the browser returns false, which
// browseClicked ignores.
QString browseWithDialog(const QString& title) {
    tn::dialogs::ovkWinDialog dialog;
    dialog.setTitle(title);
    return dialog.BrowseFolder(nullptr) ? dialog.Result().toString() : QString();
}

// The dialog is kPageHeight + 52 tall, so the button row placed at kPageHeight + 12 with a height
// of 30 fits below the pages.
constexpr int kWidth = 560, kPageHeight = 330;
constexpr int kStatusColumn = 3;

// The Status column wraps its reasons over as many lines as they need, so none is cut short.
class WrappedColumn : public QStyledItemDelegate {
public:
    // Parented to the header so it is freed with it; the header is kept to read the current column
    // width.
    explicit WrappedColumn(QHeaderView* header) : QStyledItemDelegate(header), header_(header) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
    }
    // The view asks without a width; the wrapped height needs the column's.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        // The width is the Status section's size and the height is unbounded, so the base class
        // measures the text wrapped at that width and returns the height it needs.
        o.rect = QRect(0, 0, header_->sectionSize(index.column()), QWIDGETSIZE_MAX);
        return QStyledItemDelegate::sizeHint(o, index);
    }

private:
    QHeaderView* header_;
};

// Why a folder cannot be made (the system's words); "" when it can.
QString folderFault(const QString& path) {
    // lstat does not follow links, so a link at the path, even one to a directory, is reported
    // with the EEXIST text.
    const QByteArray name = tn::filenames::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? QString() : QString::fromLocal8Bit(std::strerror(EEXIST));
    if (::mkdir(name.constData(), 0700) == 0) {
        ::rmdir(name.constData());
        return {};
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A row's status: its text (also as the cell's tool tip) and its colour.
void showStatus(QTreeWidgetItem* row, const QString& text, qint32 color) {
    row->setText(kStatusColumn, text);
    row->setToolTip(kStatusColumn, text);
    // The colour is also kept as data so later checks can tell a red row without reading the text.
    row->setData(kStatusColumn, Qt::UserRole, color);
    SetListItemColor(row, color);
}

} // namespace

// Builds both pages at fixed positions, installs default dialog seams that tests may replace, and
// connects every pipeline signal before the first page is shown.
ripWizForm::ripWizForm(const tn::lang::clsMUI& mui, tn::medialib::NFMediaLibrary* library, QWidget* parent)
    : QDialog(parent), mui_(mui), library_(library), pipeline_(new RipPipeline(this)) {
    setObjectName(QStringLiteral("ripWizForm"));
    setWindowTitle(QStringLiteral("CD-Rip"));
    setFixedSize(kWidth, kPageHeight + 52);
    askYesNo = [this](const QString& text, const QString& title) {
        return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    browseFolder = browseWithDialog;
    openEncoderSettings = [this](int fileType) {
        encSetForm dialog(appSettings(), &mui_, this);
        dialog.setFileType(fileType);
        dialog.exec();
    };
    showCritical = [this](const QString& text, const QString& title) {
        QMessageBox::critical(this, title, text);
    };

    // Both frames cover the same rectangle; showPage keeps exactly one of them visible.
    for (int i = 0; i < 2; ++i) {
        wFrame_[size_t(i)] = MakeControl<tn::controls::OvGradFrame>(this, QStringLiteral("wFrame(%1)").arg(i),
                                                                    QRect(0, 0, kWidth, kPageHeight));
    }

    // Page 1: the choices.
    QWidget* p1 = wFrame_[0];
    QLabel* head = MakeLabel(p1, QStringLiteral("Label1"), QStringLiteral("Choose how the tracks are saved"),
                             QRect(16, 12, 520, 20));
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    MakeLabel(p1, QStringLiteral("Label2"), QStringLiteral("Output format:"), QRect(16, 46, 130, 22));
    fType_ = MakeControl<QComboBox>(p1, QStringLiteral("fType"), QRect(150, 44, 120, 26));
    fType_->addItems({QStringLiteral("MP3"), QStringLiteral("WMA"), QStringLiteral("WAV")});
    encSetBut_ =
        MakeButton(p1, QStringLiteral("encSetBut"), QStringLiteral("&Settings"), QRect(280, 43, 100, 28));
    // Only MP3 and WMA (indexes 0 and 1) have encoder settings, so the button is hidden for WAV
    // (index 2); the click handler checks the index again.
    connect(fType_, &QComboBox::currentIndexChanged, this,
            [this](int index) { encSetBut_->setVisible(index < 2); });
    connect(encSetBut_, &QAbstractButton::clicked, this, [this] {
        if (openEncoderSettings && fType_->currentIndex() < 2)
            openEncoderSettings(fType_->currentIndex());
    });

    MakeLabel(p1, QStringLiteral("Label3"), QStringLiteral("Target folder:"), QRect(16, 84, 130, 22));
    oFolder_ = MakeControl<QLineEdit>(p1, QStringLiteral("oFolder"), QRect(150, 82, 280, 26));
    browseBUT_ =
        MakeButton(p1, QStringLiteral("browseBUT"), QStringLiteral("Bro&wse..."), QRect(438, 81, 100, 28));
    connect(browseBUT_, &QAbstractButton::clicked, this, &ripWizForm::browseClicked);
    chk1_ = MakeControl<QCheckBox>(p1, QStringLiteral("chk1"), QRect(150, 114, 390, 22));
    chk1_->setText(QStringLiteral("Create a subfolder for the album (\"Artist - Album\")"));

    MakeLabel(p1, QStringLiteral("Label4"), QStringLiteral("File name:"), QRect(16, 150, 130, 22));
    fName_ = MakeControl<QLineEdit>(p1, QStringLiteral("fName"), QRect(150, 148, 280, 26));
    sDefBut_ = MakeButton(p1, QStringLiteral("sDefBut"), QStringLiteral("Default"), QRect(438, 147, 100, 28));
    // Restores the same pattern that FormLoad uses as its default.
    connect(sDefBut_, &QAbstractButton::clicked, this, [this] { fName_->setText(QStringLiteral("%N - %T")); });
    QLabel* help = MakeLabel(p1, QStringLiteral("Label5"),
                             QStringLiteral("%N track number (two digits), %T track title, %A artist, "
                                            "%B album, %Y year"),
                             QRect(150, 178, 390, 36));
    help->setWordWrap(true);
    chk2_ = MakeControl<QCheckBox>(p1, QStringLiteral("chk2"), QRect(150, 226, 390, 22));
    chk2_->setText(QStringLiteral("Add files to Library (recommended)"));

    // Page 2: the tracks and the run.
    QWidget* p2 = wFrame_[1];
    // The Full Path column holds the folder that names are appended to; RunRip builds each file
    // path from columns 2 and 1.
    llist_ = MakeControl<QTreeWidget>(p2, QStringLiteral("llist"), QRect(12, 12, kWidth - 24, 200));
    llist_->setHeaderLabels(
        {QStringLiteral("Track"), QStringLiteral("Filename"), QStringLiteral("Full Path"), QStringLiteral("Status")});
    llist_->setRootIsDecorated(false);
    llist_->header()->resizeSection(0, 50);
    llist_->header()->resizeSection(1, 190);
    llist_->header()->resizeSection(2, 170);
    llist_->setItemDelegateForColumn(kStatusColumn, new WrappedColumn(llist_->header()));
    // See eventFilter: the list gives its focus on to a button.
    llist_->installEventFilter(this);

    pbFrame_ = MakeControl<tn::controls::OvGradFrame>(p2, QStringLiteral("pbFrame"),
                                                      QRect(12, 220, kWidth - 24, 100));
    MakeLabel(pbFrame_, QStringLiteral("Label6"), QStringLiteral("Current track"), QRect(8, 6, 300, 18));
    pb1_ = MakeControl<tn::controls::OvProgressBar>(pbFrame_, QStringLiteral("pb1"),
                                                    QRect(8, 26, kWidth - 40, 18));
    MakeLabel(pbFrame_, QStringLiteral("Label7"), QStringLiteral("Overall process"), QRect(8, 52, 300, 18));
    pb2_ = MakeControl<tn::controls::OvProgressBar>(pbFrame_, QStringLiteral("pb2"),
                                                    QRect(8, 72, kWidth - 40, 18));
    // Both bars run from 0 to 100, and the progress signal's two values are set on them unchanged.
    for (auto* pb : {pb1_, pb2_}) {
        pb->setMin(0);
        pb->setMax(100);
    }
    pbFrame_->hide();

    backBUT_ = MakeButton(this, QStringLiteral("backBUT"), QStringLiteral("&Back"),
                          QRect(kWidth - 336, kPageHeight + 12, 100, 30));
    nextBUT_ = MakeButton(this, QStringLiteral("nextBUT"), QStringLiteral("&Next"),
                          QRect(kWidth - 228, kPageHeight + 12, 100, 30));
    cancelBUT_ = MakeButton(this, QStringLiteral("cancelBUT"), QStringLiteral("&Cancel"),
                            QRect(kWidth - 112, kPageHeight + 12, 100, 30));
    connect(backBUT_, &QAbstractButton::clicked, this, &ripWizForm::backClicked);
    connect(nextBUT_, &QAbstractButton::clicked, this, &ripWizForm::nextClicked);
    connect(cancelBUT_, &QAbstractButton::clicked, this, &ripWizForm::cancelClicked);
    // Page 1 has no page before it.
    backBUT_->setEnabled(false);

    // Stage signals recolour the track's row: blue when it starts, grey once ripped, green while
    // encoding.
    connect(pipeline_, &RipPipeline::trackStart, this, [this](qint32 t) { setRowStatus(t, 109, kBlue); });
    connect(pipeline_, &RipPipeline::trackRipped, this, [this](qint32 t) { setRowStatus(t, 108, kGrey); });
    connect(pipeline_, &RipPipeline::encodeStart, this, [this](qint32 t) { setRowStatus(t, 7140, kGreen); });
    // A row reads "Ripped" or "Encoded" only once its file is in the folder under its name.
    connect(pipeline_, &RipPipeline::trackSaved, this, [this](qint32 t) {
        // saved_ counts files that were written; runEnded adds the folder to the library only when
        // it is above zero.
        ++saved_;
        const bool wav = fType_->currentIndex() == 2;
        // A WAV file needs no encoding, so a saved WAV row shows the same grey text as a ripped
        // row.
        setRowStatus(t, wav ? 108 : 116, wav ? kGrey : kGreen);
    });
    connect(pipeline_, &RipPipeline::trackCancelled, this, [this](qint32 t) { setRowStatus(t, 7141, kRed); });
    // Maps the failure to a text. Every reason except NameTaken is wrapped in text 7142, and the
    // folder, encode and tags reasons also carry the pipeline's detail; a track with no row shows
    // nothing.
    connect(pipeline_, &RipPipeline::trackFailed, this, [this](qint32 t, RipFailure why, const QString& detail) {
        QString text;
        switch (why) {
        case RipFailure::NameTaken:
            text = mui_.Text(7123);
            break;
        case RipFailure::ReadFailed:
            text = mui_.Text(7142, {mui_.Text(7143)});
            break;
        case RipFailure::FolderFailed:
            text = mui_.Text(7142, {mui_.Text(7144, {detail})});
            break;
        case RipFailure::EncodeFailed:
            text = mui_.Text(7142, {mui_.Text(7145, {detail})});
            break;
        case RipFailure::TagsFailed:
            text = mui_.Text(7142, {mui_.Text(7146, {detail})});
            break;
        }
        if (QTreeWidgetItem* row = rowOf(t)) {
            showStatus(row, text, kRed);
            llist_->scrollToItem(row);
        }
    });
    connect(pipeline_, &RipPipeline::progress, this, [this](int current, int overall) {
        pb1_->setValue(current);
        pb2_->setValue(overall);
    });
    connect(pipeline_, &RipPipeline::noTempFile, this, [this] {
        if (showCritical)
            showCritical(mui_.Text(115), mui_.Text(2));
    });
    // runEnded receives whether the run was cancelled.
    connect(pipeline_, &RipPipeline::finished, this, &ripWizForm::runEnded);

    showPage(0);
}

ripWizForm::~ripWizForm() {
    // The run must not outlive the window: it is stopped before the settings are kept.
    delete pipeline_;
    pipeline_ = nullptr;
    // Only a window that ran FormLoad saves, so a window that was never shown leaves the stored
    // choices untouched.
    if (loaded_)
        saveSettings();
}

QString ripWizForm::CDTrackName(int index) const {
    if (index < 0 || index >= kMaxRipTracks)
        throw std::out_of_range("track index");
    return trackNames_[size_t(index)];
}

void ripWizForm::setCDTrackName(int index, const QString& name) {
    if (index < 0 || index >= kMaxRipTracks)
        throw std::out_of_range("track index");
    // Track arrays are indexed from 1 by PrepareTrackList and RunRip; index 0 is accepted but
    // never listed.
    trackNames_[size_t(index)] = name.trimmed();
}

qint32 ripWizForm::CDTrackNumber(int index) const {
    if (index < 0 || index >= kMaxRipTracks)
        throw std::out_of_range("track index");
    return trackNumbers_[size_t(index)];
}

void ripWizForm::setCDTrackNumber(int index, const QVariant& number) {
    if (index < 0 || index >= kMaxRipTracks)
        throw std::out_of_range("track index");
    // The number is taken from the trimmed text, with 0 as NumOrDefault's fallback.
    trackNumbers_[size_t(index)] = qint32(NumOrDefault(number.toString().trimmed(), 0));
}

QWidget* ripWizForm::pbFrame() const {
    return pbFrame_;
}

bool ripWizForm::onPage2() const {
    // isHidden reflects showPage's explicit hide, so this answers correctly even before the dialog
    // itself is visible.
    return !wFrame_[1]->isHidden();
}

bool ripWizForm::running() const {
    // pipeline_ is null once the destructor has deleted it.
    return pipeline_ && pipeline_->running();
}

void ripWizForm::showEvent(QShowEvent* event) {
    // Loading happens once, on the first show, when the caller has already filled the disc
    // members.
    if (!loaded_)
        FormLoad();
    QDialog::showEvent(event);
}

// The disc members are set between construction and the show, so the page is filled from them here.
void ripWizForm::FormLoad() {
    loaded_ = true;
    if (mui_.LCID() > 0)
        mui_.SetFormLang(this);
    // With no documents folder the fallback text "{Unknown}" becomes the default, and
    // PrepareTrackList later marks that folder unusable because it does not start with '/'.
    QString documents = tn::shared::GetSpecialFolder(tn::shared::SF_MYDOCUMENTS, false, false, QString());
    if (documents.isEmpty())
        documents = QStringLiteral("{Unknown}");
    oFolder_->setText(tn::textpath::NormalizePath(setting("Last Rip Location", documents), true));
    // A subfolder is offered only when album or artist has text after trimming; otherwise the box
    // is cleared and disabled.
    if (!QString(CDAlbum.trimmed() + CDArtist.trimmed()).isEmpty()) {
        chk1_->setEnabled(true);
        chk1_->setChecked(NumOrDefault(setting("Create subfolder", QStringLiteral("1")), 1) != 0);
    } else {
        chk1_->setChecked(false);
        chk1_->setEnabled(false);
    }
    chk2_->setChecked(NumOrDefault(setting("Add2Library", QStringLiteral("1")), 1) != 0);
    fName_->setText(setting("FileName Format", QStringLiteral("%N - %T")));
    // A stored format outside 0 to 2 falls back to 0, so a stored "7" selects MP3.
    int format = int(NumOrDefault(setting("Output Format", QStringLiteral("0")), 0));
    if (format < 0 || format > 2)
        format = 0;
    fType_->setCurrentIndex(format);
    // setCurrentIndex(0) on a combo that is already at 0 emits no currentIndexChanged, so the
    // button's visibility is set here directly.
    encSetBut_->setVisible(format < 2);
    showPage(0);
}

void ripWizForm::saveSettings() {
    const QString folder = tn::textpath::NormalizePath(oFolder_->text(), false);
    // The folder text is stored as typed, but only when its normalized form names an existing file
    // or folder.
    if (!folder.isEmpty() && tn::textpath::FileOrFolderExists(folder))
        storeSetting("Last Rip Location", oFolder_->text());
    // A disc without names offers no subfolder: the box is cleared for that disc, and the choice stays as it
    // was for the next one.
    if (chk1_->isEnabled())
        storeSetting("Create subfolder", chk1_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    storeSetting("Add2Library", chk2_->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    storeSetting("FileName Format", fName_->text());
    storeSetting("Output Format", QString::number(fType_->currentIndex()));
    SaveAppSettings(appSettings());
}

void ripWizForm::showPage(int page) {
    wFrame_[0]->setVisible(page == 0);
    wFrame_[1]->setVisible(page == 1);
}

void ripWizForm::browseClicked() {
    const QString picked = browseFolder ? browseFolder(mui_.Text(104)) : QString();
    if (!picked.trimmed().isEmpty())
        oFolder_->setText(tn::textpath::NormalizePath(picked, true));
}

void ripWizForm::nextClicked() {
    // Public methods can be called directly, so a disabled button is honoured here too.
    if (!nextBUT_->isEnabled())
        return;
    // After a successful run Next carries the caption set in runEnded and closes the window as
    // accepted.
    if (finished_) {
        accept();
        return;
    }
    // From page 1, the rows are built and checked before page 2 is shown; the rip starts only on
    // the next click.
    if (!onPage2()) {
        pbFrame_->hide();
        PrepareTrackList();
        showPage(1);
        backBUT_->setEnabled(true);
        return;
    }
    // Next and Back stay disabled during the run; runEnded sets them again.
    nextBUT_->setEnabled(false);
    backBUT_->setEnabled(false);
    pb1_->setValue(0);
    pb2_->setValue(0);
    pbFrame_->show();
    RunRip();
}

void ripWizForm::backClicked() {
    if (!backBUT_->isEnabled())
        return;
    showPage(0);
    backBUT_->setEnabled(false);
    // Next is re-enabled because a failed check on page 2 may have disabled it; the rows are
    // checked again on the next Next.
    nextBUT_->setEnabled(true);
}

void ripWizForm::cancelClicked() {
    if (!cancelBUT_->isEnabled())
        return;
    // A No answer leaves everything as it was; without the seam there is no question.
    if (askYesNo && !askYesNo(mui_.Text(105), mui_.Text(106)))
        return;
    // During a run the window stays open and only the pipeline is stopped; runEnded re-enables
    // Cancel for a cancelled run. Otherwise the base reject is called, bypassing this class's
    // override.
    cancelBUT_->setEnabled(false);
    if (running())
        pipeline_->cancel();
    else
        QDialog::reject();
}

// Closing the window during a run counts as a confirmed Cancel: the run stops and the window stays until it
// has.
void ripWizForm::closeEvent(QCloseEvent* event) {
    if (running()) {
        cancelBUT_->setEnabled(false);
        pipeline_->cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ripWizForm::reject() {
    // Escape also comes here and, during a run, cancels without asking, as closeEvent does.
    if (running()) {
        cancelBUT_->setEnabled(false);
        pipeline_->cancel();
        return;
    }
    QDialog::reject();
}

bool ripWizForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == llist_ && event->type() == QEvent::FocusIn) {
        // Focus goes to Next while it is enabled and to Back otherwise, and only if that button is
        // enabled and visible; the event is still passed on.
        QWidget* to = nextBUT_->isEnabled() ? static_cast<QWidget*>(nextBUT_) : backBUT_;
        if (to->isEnabled() && to->isVisible())
            to->setFocus();
    }
    return QDialog::eventFilter(watched, event);
}

void ripWizForm::PrepareTrackList() {
    const QString pattern = RipPattern(fName_->text());
    static const char* const extensions[] = {".mp3", ".wma", ".wav"};
    // The index is clamped, so an out-of-range combo index still picks a valid extension.
    const QString extension = QLatin1String(extensions[qBound(0, fType_->currentIndex(), 2)]);
    const QString chosen = tn::textpath::NormalizePath(oFolder_->text(), true);
    QString folder = chosen;
    const QString sub = chk1_->isChecked() && chk1_->isEnabled() ? RipSubfolder(CDArtist, CDAlbum) : QString();
    folder += sub;
    const QString shownFolder = tn::textpath::NormalizePath(folder, true);
    // Only an absolute path is accepted as usable; any other text, including "{Unknown}", fails
    // here.
    const bool usable = folder.startsWith(u'/') && IsUsableFolder(folder);
    // A subfolder that cannot be made in a folder that can is the disc's names' fault, and is told so.
    const QString subFault =
        !usable && !sub.isEmpty() && chosen.startsWith(u'/') && QFileInfo(chosen).isDir() ? folderFault(folder) : QString();
    // A folder that is there but takes no new file (another user's, a read-only disk) is named before the
    // run, in the system's words, as a taken name is.
    QString refusal;
    if (usable && QFileInfo(folder).isDir()) {
        // Tries to create a file named probe in the folder; the error code it reports becomes the
        // refusal text.
        const tn::files::NewFile probe(folder + QStringLiteral("/probe"));
        if (!probe.isOpen())
            refusal = QString::fromLocal8Bit(std::strerror(probe.error()));
    }

    nextBUT_->setEnabled(true);
    llist_->clear();
    // At most 199 tracks are listed (indexes 1 to 199): a count of 250 gives 199 rows and a
    // negative count gives none.
    const int count = qBound(0, CDTrackCount, kMaxRipTracks - 1);
    for (int n = 1; n <= count; ++n) {
        const qint32 track = trackNumbers_[size_t(n)];
        const QString name = RipFileName(pattern, track, trackNames_[size_t(n)], CDArtist.trimmed(),
                                         CDAlbum.trimmed(), CDYear.trimmed(), extension);
        auto* row = new QTreeWidgetItem(llist_);
        // Track numbers are padded to two digits, so 7 shows as "07".
        row->setText(0, QStringLiteral("%1").arg(track, 2, 10, QLatin1Char('0')));
        row->setText(1, name);
        row->setText(2, shownFolder);
        // The key "t" plus the track number, e.g. "t7", is what rowOf looks rows up by and RunRip
        // reads numbers back from.
        row->setData(0, Qt::UserRole, QStringLiteral("t%1").arg(track));
        // The checks below are tried in order and only the first that fails sets the row's text;
        // every failure disables Next.
        int status = 113;
        qint32 color = kBlack;
        if (!subFault.isEmpty()) {
            status = 7148;
            color = kRed;
            nextBUT_->setEnabled(false);
        } else if (!usable) {
            status = 111;
            color = kRed;
            // Nothing could be written there; the run is not offered until the folder is changed.
            nextBUT_->setEnabled(false);
        } else if (!refusal.isEmpty()) {
            status = 7147;
            color = kRed;
            nextBUT_->setEnabled(false);
        } else if (!IsValidFolderName(name) || !StaysInside(folder, name)) {
            status = 112;
            color = kRed;
            nextBUT_->setEnabled(false);
        } else if (tn::files::nameTooLong(folder, name)) {
            // Long disc texts (a title from the CD database) would only fail when the file is made.
            status = 7122;
            color = kRed;
            nextBUT_->setEnabled(false);
        } else if (tn::files::nameTaken(shownFolder + name)) {
            // A rip never replaces a file, nor writes through a link to another one: another pattern or
            // folder has to be chosen.
            status = 7121;
            color = kRed;
            nextBUT_->setEnabled(false);
        }
        // Texts 7147 and 7148 take the system's reason as their argument.
        showStatus(row,
                   status == 7147   ? mui_.Text(status, {refusal})
                   : status == 7148 ? mui_.Text(status, {subFault})
                                    : mui_.Text(status),
                   color);
    }
    // This runs only when no row failed. Names that differ only in case clash, e.g. "01 -
    // Intro.mp3" and "01 - intro.mp3", and both rows turn red; a pair already both red is skipped.
    if (nextBUT_->isEnabled()) {
        for (int i = 0; i < llist_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* a = llist_->topLevelItem(i);
            for (int j = i + 1; j < llist_->topLevelItemCount(); ++j) {
                QTreeWidgetItem* b = llist_->topLevelItem(j);
                if (a->data(kStatusColumn, Qt::UserRole).toInt() == kRed &&
                    b->data(kStatusColumn, Qt::UserRole).toInt() == kRed)
                    continue;
                if (a->text(1).compare(b->text(1), Qt::CaseInsensitive) != 0)
                    continue;
                for (QTreeWidgetItem* row : {a, b})
                    showStatus(row, mui_.Text(114), kRed);
                nextBUT_->setEnabled(false);
            }
        }
    }
    llist_->viewport()->update();
}

QTreeWidgetItem* ripWizForm::rowOf(qint32 track) const {
    const QString key = QStringLiteral("t%1").arg(track);
    // This is a linear search; when two rows share a track number, the first one is returned.
    for (int i = 0; i < llist_->topLevelItemCount(); ++i)
        if (llist_->topLevelItem(i)->data(0, Qt::UserRole).toString() == key)
            return llist_->topLevelItem(i);
    return nullptr;
}

void ripWizForm::setRowStatus(qint32 track, int textNumber, qint32 color) {
    if (QTreeWidgetItem* row = rowOf(track)) {
        showStatus(row, mui_.Text(textNumber), color);
        llist_->scrollToItem(row);
    }
}

void ripWizForm::RunRip() {
    RipJob job;
    job.drive = CDDriveIndex;
    job.format = qBound(0, fType_->currentIndex(), 2);
    // The encoder setup for the chosen format is read from the app settings when the run starts.
    job.encoding = EncoderSetupFor(appSettings(), job.format);
    TagValues disc;
    disc.Album = CDAlbum;
    disc.Artist = CDArtist;
    disc.Year = CDYear;
    // Narrowed to 8 bits; the default of 255 fits.
    disc.GenreID = quint8(CDGenreID);
    disc.GenreText = CDGenreDesc;
    for (int i = 0; i < llist_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = llist_->topLevelItem(i);
        // Drops the "t" of the row key, so "t7" gives 7.
        const qint32 track = row->data(0, Qt::UserRole).toString().mid(1).toInt();
        // Every row holds the same folder text, so the first row's is used.
        if (i == 0)
            job.folder = tn::textpath::NormalizePath(row->text(2), false);
        int n = 1;
        // Finds the first index from 1 whose stored number matches the row's track, to take that
        // track's name.
        while (n <= CDTrackCount && n < kMaxRipTracks && trackNumbers_[size_t(n)] != track)
            ++n;
        // The file path is the folder column followed by the file name column.
        RipRow r{track, row->text(2) + row->text(1), disc};
        r.tags.Title = n < kMaxRipTracks ? trackNames_[size_t(n)] : QString();
        r.tags.Track = QString::number(track);
        job.rows << r;
    }
    // Reset before start so each run counts only its own saved files.
    saved_ = 0;
    pipeline_->start(std::move(job));
}

void ripWizForm::runEnded(bool cancelled) {
    pbFrame_->hide();
    // A folder joins the library once a run put a file there, cancelled or not: the files saved stay.
    if (chk2_->isChecked() && saved_ > 0 && library_ && library_->Ready()) {
        const QString folder = tn::textpath::NormalizePath(oFolder_->text(), true);
        if (tn::medialib::WatchedFolders* folders = library_->mediaFolders())
            folders->add(folder);
        library_->Refresh(folder, false);
    }
    // After a cancel, Back leads to page 1 so the list can be rebuilt, while Next stays off until
    // that is done.
    if (cancelled) {
        backBUT_->setEnabled(true);
        nextBUT_->setEnabled(false);
        cancelBUT_->setEnabled(true);
    } else {
        // After success, Next becomes the only way out and accepts the window.
        finished_ = true;
        nextBUT_->setCaption(mui_.Text(110));
        nextBUT_->setEnabled(true);
        backBUT_->setEnabled(false);
        cancelBUT_->setEnabled(false);
    }
    Q_EMIT runFinished(cancelled);
}

} // namespace tn::desktop
