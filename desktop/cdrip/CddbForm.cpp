/*
 * Runs a CD-database lookup inside a dialog. On its first show it posts the query. One match is
 * read at once and the read closes the dialog, while a list of matches switches the window to a
 * larger selection panel where each candidate is read only when its row becomes current. Every
 * exchange goes through PostCddbCommand, which keeps one reply in reply_ under a shared
 * single-shot timer and a size cap, and stopExchange tears that reply down. Failures go through
 * fail, which shows a message unless the dialog was cancelled, and the dialog is then rejected.
 */
#include "desktop/cdrip/CddbForm.h"

#include "desktop/services/AppSettings.h"
#include "shared/lang/MUI.h"
#include "shared/wencode/WEncode.h"
#include "utility/controls/DialogParts.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvGradFrame.h"
#include "utility/controls/Twips.h"

#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

namespace tn::desktop {

namespace {

using tn::controls::MakeButton;
using tn::controls::MakeControl;
using tn::controls::MakeLabel;
using tn::controls::px;

// Twips, converted by px. The window grows by 6690 - 1440 = 5250 when the selection panel opens,
// and moving up by 2625, half of that, keeps its vertical centre in place.
constexpr int kWidth = 7200, kSmallHeight = 1440, kLargeHeight = 6690, kMoveUp = 2625; // twips

// "rock music" -> "Rock Music", as the match list shows categories.
QString capitalWords(const QString& text) {
    // Lowercases everything, then uppercases each letter at the start or after whitespace: "NEW
    // age" gives "New Age". A letter after punctuation stays lower, so "rock-pop" gives
    // "Rock-pop".
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

} // namespace

cddbForm::cddbForm(const tn::lang::clsMUI& mui, QWidget* parent)
    : QDialog(parent), mui_(mui), nam_(new QNetworkAccessManager(this)), timeout_(new QTimer(this)) {
    setObjectName(QStringLiteral("cddbForm"));
    setWindowTitle(QStringLiteral("Contacting Internet Server"));
    setFixedSize(px(kWidth), px(kSmallHeight));
    showMessage = [this](const QString& text, const QString& title) {
        QMessageBox::warning(this, title, text, QMessageBox::Ok);
    };
    // Single-shot: each PostCddbCommand restarts it for that exchange alone.
    timeout_->setSingleShot(true);

    const int w = px(kWidth);
    mainFrame_ = MakeControl<tn::controls::OvGradFrame>(this, QStringLiteral("mainFrame"),
                                                        QRect(0, 0, w, px(kSmallHeight)));
    auto* wait = MakeLabel(mainFrame_, QStringLiteral("Label1"), QStringLiteral("Please wait..."),
                           QRect(12, 10, w - 24, 18));
    QFont bold = wait->font();
    bold.setBold(true);
    wait->setFont(bold);
    actionLbl_ =
        MakeLabel(mainFrame_, QStringLiteral("actionLbl"),
                  QStringLiteral("Retrieving CD information from the Internet"), QRect(12, 34, w - 130, 36));
    actionLbl_->setWordWrap(true);
    cancelBUT_ = MakeButton(mainFrame_, QStringLiteral("cancelBUT"), QStringLiteral("&Cancel"),
                            QRect(w - 108, 56, 96, 28));
    // Stops the exchange, then rejects; reject sets cancelled_, so no failure message follows, and
    // its own stopExchange finds no reply left.
    connect(cancelBUT_, &QAbstractButton::clicked, this, [this] {
        cancelBUT_->setEnabled(false);
        stopExchange();
        cancelBUT_->setEnabled(true);
        reject();
    });

    // Built at full size and kept hidden until offerSelection swaps it in for mainFrame_.
    const int h = px(kLargeHeight);
    asFrame_ = MakeControl<tn::controls::OvGradFrame>(this, QStringLiteral("asFrame"), QRect(0, 0, w, h));
    asFrame_->hide();
    MakeLabel(asFrame_, QStringLiteral("Label2"),
              QStringLiteral("It was not possible to retrieve a exact match for this CD."),
              QRect(8, 8, w - 16, 18));
    MakeLabel(asFrame_, QStringLiteral("Label3"),
              QStringLiteral("Please select one of the available items below or press cancel to abort."),
              QRect(8, 28, w - 16, 18));
    llist_ = MakeControl<QTreeWidget>(asFrame_, QStringLiteral("llist"), QRect(8, 50, w - 16, 150));
    llist_->setHeaderLabels({QStringLiteral("Album"), QStringLiteral("Artist"), QStringLiteral("Category")});
    llist_->setRootIsDecorated(false);
    llist_->setSelectionMode(QAbstractItemView::SingleSelection);
    llist_->header()->resizeSection(0, 190);
    llist_->header()->resizeSection(1, 160);
    // Making a row current shows its details at once and starts reading that candidate.
    connect(llist_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { showCandidate(row); });
    connect(llist_, &QTreeWidget::itemDoubleClicked, this, [this] { okClicked(); });
    tlAlbum_ = MakeLabel(asFrame_, QStringLiteral("tlAlbum"), QString(), QRect(8, 206, w - 16, 50));
    tlAlbum_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tlAlbum_->setTextFormat(Qt::PlainText);
    // Fills the height between the album label and the button strip: h - 258 - 44.
    tlist_ = MakeControl<QListWidget>(asFrame_, QStringLiteral("tlist"), QRect(8, 258, w - 16, h - 258 - 44));
    okBut_ =
        MakeButton(asFrame_, QStringLiteral("okBut"), QStringLiteral("&OK"), QRect(w - 212, h - 38, 96, 28));
    connect(okBut_, &QAbstractButton::clicked, this, &cddbForm::okClicked);
    cancelBUT2_ = MakeButton(asFrame_, QStringLiteral("cancelBUT2"), QStringLiteral("&Cancel"),
                             QRect(w - 108, h - 38, 96, 28));
    connect(cancelBUT2_, &QAbstractButton::clicked, this, &cddbForm::reject);

    if (mui_.LCID() > 0)
        mui_.SetFormLang(this);
}

// cancelled_ is set first so that fail shows nothing; stopExchange disconnects any reply before
// aborting it.
cddbForm::~cddbForm() {
    cancelled_ = true;
    stopExchange();
}

QString cddbForm::CDI_TRACK(int index) const {
    // Negative indexes throw too; Tracks is 0-based.
    if (index < 0 || index >= kMaxCddbTracksPerDisc)
        throw std::out_of_range("track index");
    return chosen_.Tracks[size_t(index)].Title;
}

QUrl cddbForm::serverAddress() {
    const QString server = ReadAppSetting(QLatin1String(kCddbServerSetting), QLatin1String(kDefaultCddbServer));
    return QUrl(QStringLiteral("http://") + server.trimmed() + QStringLiteral("/~cddb/cddb.cgi"));
}

// The command and the trimmed hello host are URL-encoded; the body is form-encoded Latin-1 with
// cmd, hello and a fixed proto=5.
QByteArray cddbForm::commandBody(const QString& command) {
    const tn::wencode::clsWEncode coder;
    const QString hello = ReadAppSetting(QLatin1String(kCddbHelloSetting), QLatin1String(kDefaultCddbHello));
    return QStringLiteral("cmd=%1&hello=anonymous+%2+Tunaro+1.0&proto=5")
        .arg(coder.ovEncodeURL(command), coder.ovEncodeURL(hello.trimmed()))
        .toLatin1();
}

void cddbForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show starts a lookup, from a zero-delay timer, so it runs once the event loop
    // has the window on screen.
    if (firstActivate_) {
        firstActivate_ = false;
        QTimer::singleShot(0, this, &cddbForm::RunLookup);
    }
}

void cddbForm::reject() {
    // Set before stopping, so any failure reported afterwards shows no message; LookupSucceeded is
    // cleared even if a read had set it.
    cancelled_ = true;
    stopExchange();
    LookupSucceeded = false;
    QDialog::reject();
}

void cddbForm::stopExchange() {
    timeout_->stop();
    // Drops the previous exchange's timeout handler, since each PostCddbCommand connects a new
    // one.
    timeout_->disconnect();
    if (reply_) {
        QNetworkReply* r = reply_;
        // reply_ is cleared before the abort, so the handlers' reply_ == r checks see r as stale.
        // Disconnecting r from this keeps the abort's finished signal away from these handlers.
        reply_.clear();
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
}

void cddbForm::PostCddbCommand(const QString& command, std::function<void(const QByteArray&)> handler) {
    // Only one exchange runs at a time; any earlier one is torn down here.
    stopExchange();
    QNetworkRequest request(serverAddress());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* r = nam_->post(request, commandBody(command));
    reply_ = r;
    // Shared by the readyRead and finished handlers, which both append to it.
    auto body = std::make_shared<QByteArray>();
    connect(r, &QNetworkReply::readyRead, this, [this, r, body] {
        // Reads only up to one byte past the cap, so an oversized reply stops at
        // kMaxCddbReplyBytes + 1 bytes, enough to detect without keeping more: with 990 bytes held
        // and a cap of 1000, at most 11 are read.
        body->append(r->read(kMaxCddbReplyBytes + 1 - body->size()));
        // Only the current reply may end the exchange.
        if (body->size() > kMaxCddbReplyBytes && reply_ == r) {
            // The connection is closed first; the failure (a message the user may leave open) comes after,
            // so nothing more is downloaded meanwhile.
            stopExchange();
            QMetaObject::invokeMethod(
                this,
                [this] {
                    fail(CddbFailure::BadReply);
                    reject();
                },
                Qt::QueuedConnection);
        }
    });
    connect(r, &QNetworkReply::finished, this, [this, r, body, handler = std::move(handler)] {
        // A reply replaced or stopped since it was posted is ignored.
        if (reply_ != r)
            return;
        timeout_->stop();
        reply_.clear();
        r->deleteLater();
        // Picks up what arrived after the last readyRead, under the same cap.
        if (body->size() <= kMaxCddbReplyBytes)
            body->append(r->read(kMaxCddbReplyBytes + 1 - body->size()));
        if (body->size() > kMaxCddbReplyBytes) {
            fail(CddbFailure::BadReply);
            reject();
            return;
        }
        // No HTTP answer at all (refused, reset, unknown host): the server is gone for the rest of the
        // lookup too, so it ends here rather than failing once per candidate.
        if (!r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            fail(CddbFailure::EmptyReply);
            reject();
            return;
        }
        // Any HTTP status, error codes included, hands the body to the handler, whose parser
        // judges it.
        handler(*body);
    });
    // A server that does not answer in time is taken as one that sent nothing.
    connect(timeout_, &QTimer::timeout, this, [this, r] {
        if (reply_ != r)
            return;
        r->disconnect(this);
        reply_.clear();
        r->abort();
        r->deleteLater();
        fail(CddbFailure::EmptyReply);
        reject();
    });
    // The time-out covers the whole exchange, not the gaps between reads.
    timeout_->start(timeoutMs_);
}

void cddbForm::RunLookup() {
    // Each run starts with nothing chosen and the small waiting panel's mode.
    LookupSucceeded = false;
    chosen_ = CDI_DISCINFO();
    selecting_ = false;
    PostCddbCommand(query_, [this](const QByteArray& reply) { queryReplied(reply); });
}

void cddbForm::queryReplied(const QByteArray& reply) {
    const CddbQueryAnswer answer = ParseQueryReply(reply);
    if (answer.failure != CddbFailure::None) {
        fail(answer.failure);
        reject();
        return;
    }
    // A single match is read with hideAfter set, so the outcome of that read closes the dialog.
    if (answer.single()) {
        chosen_ = answer.matches.first();
        ReadDiscEntry(&chosen_, true, nullptr);
        return;
    }
    candidates_ = answer.matches;
    // One state per candidate, all Unread, in row order.
    readState_.fill(Unread, candidates_.size());
    llist_->clear();
    const QIcon cd = style()->standardIcon(QStyle::SP_DriveCDIcon);
    for (int i = 0; i < candidates_.size(); ++i) {
        const CDI_DISCINFO& c = candidates_[i];
        auto* row = new QTreeWidgetItem(llist_, {c.Album, c.Artist, capitalWords(c.Category)});
        // UserRole holds "k<row + 1>_<disc id>", so row 0 gets "k1_" followed by the id; UserRole
        // + 1 keeps the category as received, while the column shows it capitalised.
        row->setData(0, Qt::UserRole, QStringLiteral("k%1_%2").arg(i + 1).arg(c.DiscID));
        row->setData(0, Qt::UserRole + 1, c.Category);
        row->setIcon(0, cd);
    }
    // The list shows at once; a candidate is read when it is chosen, not all of them (up to 98 exchanges)
    // before the user sees anything.
    offerSelection();
}

void cddbForm::readCandidate(int index) {
    const bool valid = index >= 0 && index < candidates_.size();
    // Choosing a row that is already being read does not restart its read.
    if (valid && readState_[index] == Reading)
        return;
    // One exchange at a time, for the row on show: a read of a row the user has left is aborted (and done
    // again when that row is chosen again), even when the row now shown was read before.
    bool reading = false;
    // At most one candidate is Reading; it goes back to Unread and its exchange is stopped.
    for (ReadState& state : readState_)
        if (state == Reading) {
            state = Unread;
            reading = true;
        }
    if (reading)
        stopExchange();
    // No valid row, or a row already read: nothing to fetch, and the caller has already shown its
    // details.
    if (!valid || readState_[index] != Unread)
        return;
    readState_[index] = Reading;
    ReadDiscEntry(&candidates_[index], false, [this, index](bool read) {
        // An entry that could not be read is read again when its row is chosen again; it is never taken.
        readState_[index] = read ? Read : Unread;
        // The result is shown and taken only if its row is still current; the pending OK is
        // cleared either way, so a failed read does not leave it armed.
        const int current = llist_->indexOfTopLevelItem(llist_->currentItem());
        if (current != index)
            return;
        showDetails(index);
        if (acceptWhenRead_ && read)
            choose(index);
        acceptWhenRead_ = false;
    });
}

void cddbForm::ReadDiscEntry(CDI_DISCINFO* disc, bool hideAfter, std::function<void(bool read)> then) {
    actionLbl_->setText(mui_.Text(83));
    // Reads "cddb read <category> <disc id>" and parses the reply into *disc.
    const QString command = QStringLiteral("cddb read ") + disc->Category + u' ' + disc->DiscID;
    PostCddbCommand(command, [this, disc, hideAfter, then = std::move(then)](const QByteArray& reply) {
        const CddbFailure failure = ParseReadReply(reply, *disc);
        if (failure != CddbFailure::None)
            fail(failure);
        // The single-match path: a good read accepts the dialog, anything else rejects it.
        if (hideAfter) {
            LookupSucceeded = failure == CddbFailure::None;
            if (LookupSucceeded)
                accept();
            else
                reject();
            return;
        }
        // On the candidate path a failed read has already shown its message, but the window stays
        // open.
        if (then)
            then(failure == CddbFailure::None);
    });
}

void cddbForm::offerSelection() {
    setWindowTitle(mui_.Text(82));
    const QRect g = geometry();
    // The previous position is read before growing, so the move is relative to where the small
    // window was.
    setFixedSize(px(kWidth), px(kLargeHeight));
    move(g.x(), g.y() - px(kMoveUp));
    mainFrame_->hide();
    asFrame_->show();
    selecting_ = true;
    if (llist_->topLevelItemCount() > 0)
        llist_->setCurrentItem(llist_->topLevelItem(0));
    // Emitted once the panel is up, while the first row's read may still be in flight.
    Q_EMIT selectionOffered();
}

void cddbForm::showCandidate(QTreeWidgetItem* row) {
    // Moving to another row cancels an OK that was waiting for the previous row's read.
    acceptWhenRead_ = false;
    // A null row gives -1, which clears the details; readCandidate then stops any read and starts
    // none.
    const int i = row ? llist_->indexOfTopLevelItem(row) : -1;
    showDetails(i);
    readCandidate(i);
}

void cddbForm::showDetails(int i) {
    tlist_->clear();
    if (i < 0 || i >= candidates_.size()) {
        tlAlbum_->clear();
        return;
    }
    const CDI_DISCINFO& c = candidates_[i];
    tlAlbum_->setText(QStringLiteral("Album/Year: %1 (%2)\nArtist:%3\nGenre: %4")
                          .arg(c.Album, c.Year, c.Artist, c.GenreDesc));
    // Slots whose Number is 0 are skipped; numbers are padded to two digits, so track 3 shows as
    // "03 - " plus its title.
    for (int t = 0; t < kMaxCddbTracksPerDisc; ++t) {
        const CDI_TRACKINFO& track = c.Tracks[size_t(t)];
        if (track.Number != 0)
            tlist_->addItem(QStringLiteral("%1 - %2").arg(track.Number, 2, 10, QLatin1Char('0')).arg(track.Title));
    }
}

bool cddbForm::candidateRead(int index) const {
    return index >= 0 && index < readState_.size() && readState_[index] == Read;
}

void cddbForm::okClicked() {
    // Ignored until the selection panel has rows; with no current row the first one is used.
    if (!selecting_ || llist_->topLevelItemCount() == 0)
        return;
    if (!llist_->currentItem())
        llist_->setCurrentItem(llist_->topLevelItem(0));
    const int i = llist_->indexOfTopLevelItem(llist_->currentItem());
    if (i < 0 || i >= candidates_.size())
        return;
    // A row already read is taken at once; otherwise the read's completion takes it, if it
    // succeeds and the row is still current.
    if (readState_[i] == Read) {
        choose(i);
        return;
    }
    // Taken as soon as its entry has been read.
    acceptWhenRead_ = true;
    readCandidate(i);
}

void cddbForm::choose(int index) {
    acceptWhenRead_ = false;
    // Copies the candidate, so the CDI_ getters read chosen_ after the dialog has closed.
    chosen_ = candidates_[index];
    LookupSucceeded = true;
    accept();
}

void cddbForm::fail(CddbFailure failure) {
    // Silent when cancelled, for None, or when showMessage has been cleared.
    if (cancelled_ || failure == CddbFailure::None || !showMessage)
        return;
    // Other failures use this pair; EmptyReply and NoMatch pick their own, and text 84 always
    // leads.
    int second = 88, title = 89;
    if (failure == CddbFailure::EmptyReply) {
        second = 85;
        title = 86;
    } else if (failure == CddbFailure::NoMatch) {
        second = title = 87;
    }
    showMessage(mui_.Text(84) + u'\n' + mui_.Text(second), mui_.Text(title));
}

} // namespace tn::desktop
