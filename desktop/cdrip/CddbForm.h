#pragma once
// The CD-database lookup window: sends one "cddb query" to the CD-database server over HTTP, reads the one
// match with "cddb read", or offers the candidates of a match list and reads each when the user chooses it,
// and offers the chosen disc through read-only members. The exchanges run on the event loop (the window stays
// responsive and Cancel acts at once); each has a time-out.
//
// Use: create, set CDDBQuery, exec(); when LookupSucceeded, read the CDI_ members; then drop the window.
#include "desktop/cdrip/CddbReply.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>

class QLabel;
class QListWidget;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tn::lang {
class clsMUI;
}
namespace tn::controls {
class OvButton;
class OvGradFrame;
} // namespace tn::controls

namespace tn::desktop {

// Settings (current user): the server's host (and port), and the host word the client greets it with.
inline constexpr const char* kCddbServerSetting = "CDDB\\Server";
inline constexpr const char* kDefaultCddbServer = "gnudb.gnudb.org";
inline constexpr const char* kCddbHelloSetting = "CDDB\\HelloHost";
inline constexpr const char* kDefaultCddbHello = "tunaro";

class cddbForm : public QDialog {
    Q_OBJECT
public:
    explicit cddbForm(const tn::lang::clsMUI& mui, QWidget* parent = nullptr);
    ~cddbForm() override;

    QString CDDBQuery() const { return query_; }
    void setCDDBQuery(const QString& query) { query_ = query; }

    bool LookupSucceeded = false;

    QString CDI_ALBUM() const { return chosen_.Album; }
    QString CDI_ARTIST() const { return chosen_.Artist; }
    QString CDI_GENREDESC() const { return chosen_.GenreDesc; }
    QString CDI_YEAR() const { return chosen_.Year; }
    QString CDI_CATEGORY() const { return chosen_.Category; }
    quint8 CDI_TRACKCOUNT() const { return chosen_.TrackCount; }
    // The title of track index + 1; std::out_of_range for an index of 100 or more.
    QString CDI_TRACK(int index) const;

    // The address commands are posted to: "http://" + the server setting + "/~cddb/cddb.cgi".
    static QUrl serverAddress();
    // The form body of one command.
    static QByteArray commandBody(const QString& command);
    // How long one exchange may take; 20 seconds unless set.
    void setRequestTimeout(int ms) { timeoutMs_ = ms; }
    // Shows a failure (text, title); a warning box unless replaced.
    std::function<void(const QString& text, const QString& title)> showMessage;

    // The match list and its parts, for the selection step.
    QTreeWidget* llist() const { return llist_; }
    QListWidget* tlist() const { return tlist_; }
    QLabel* tlAlbum() const { return tlAlbum_; }
    bool selectingMatch() const { return selecting_; }
    // Whether the candidate of that row (0-based) has been read; a candidate is read when its row is chosen.
    bool candidateRead(int index) const;
    void okClicked();
    // Ends the lookup unsuccessfully, stopping any exchange.
    void reject() override;

Q_SIGNALS:
    // The selection panel is on screen (after every candidate was read).
    void selectionOffered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RunLookup();
    void PostCddbCommand(const QString& command, std::function<void(const QByteArray&)> handler);
    void queryReplied(const QByteArray& reply);
    void ReadDiscEntry(CDI_DISCINFO* disc, bool hideAfter, std::function<void(bool read)> then);
    void readCandidate(int index);
    void offerSelection();
    void showCandidate(QTreeWidgetItem* row);
    void showDetails(int index);
    void choose(int index);
    void fail(CddbFailure failure);
    void stopExchange();

    const tn::lang::clsMUI& mui_;
    QString query_;
    CDI_DISCINFO chosen_;
    QVector<CDI_DISCINFO> candidates_; // candidate i belongs to row i of the match list
    enum ReadState { Unread, Reading, Read };
    QVector<ReadState> readState_;
    bool acceptWhenRead_ = false; // OK was pressed while the chosen candidate was being read
    bool firstActivate_ = true, selecting_ = false, cancelled_ = false;
    int timeoutMs_ = 20000;

    QNetworkAccessManager* nam_;
    QPointer<QNetworkReply> reply_;
    QTimer* timeout_;

    tn::controls::OvGradFrame* mainFrame_;
    tn::controls::OvGradFrame* asFrame_;
    QLabel* actionLbl_;
    tn::controls::OvButton* cancelBUT_;
    QTreeWidget* llist_;
    QLabel* tlAlbum_;
    QListWidget* tlist_;
    tn::controls::OvButton* okBut_;
    tn::controls::OvButton* cancelBUT2_;
};

} // namespace tn::desktop
