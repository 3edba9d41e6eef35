// The status page: the server's state, version and up-time over the control link, and its commands.
#include "servercfg/MainWindow.h"

#include "platform/places/Places.h"
#include "platform/process/Process.h"
#include "server/ListenPort.h"
#include "server/Settings.h"
#include "servercfg/ControlLink.h"
#include "servercfg/WindowParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::servercfg {

namespace {

const QString kUnknownTime = QStringLiteral("--:--:--");
const QString kUnknownValue = QStringLiteral("???"); // a label's design text

// Whether the server, stopped, could take its port as it takes it: another program listening there is why it
// stays stopped, with logging on or off.
bool portFree(quint16 port) {
    const int fd = tn::server::bindServerPort(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Deletes the plain files in the folder itself, never through a link (at the folder's name or an entry's) nor
// in a folder another user owns or can write: "" when done (a missing folder holds nothing), else why nothing
// was deleted. A file that cannot be deleted (in use, gone meanwhile) is passed over.
QString deletePlainFiles(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    struct stat judged {}, opened {};
    if (::lstat(path.constData(), &judged) != 0 && errno == ENOENT)
        return {};
    if (const QString why = tn::places::folderRefusal(QFile::decodeName(path), false, &judged); !why.isEmpty())
        return QStringLiteral("the folder %1 is refused: %2").arg(QFile::decodeName(path), why);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino) {
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("the folder %1 was changed while it was looked at").arg(QFile::decodeName(path));
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return QStringLiteral("the folder %1 cannot be read").arg(QFile::decodeName(path));
    }
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(dir))
        names << QByteArray(e->d_name);
    for (const QByteArray& name : std::as_const(names)) {
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(fd, name.constData(), 0);
    }
    ::closedir(dir);
    return {};
}

// How long a server started by Load Server is watched for an early end.
constexpr qint64 kStartWatchMs = 30000;

} // namespace

void MainWindow::buildStatusPage() {
        auto* g = new QGridLayout(iFrame_[0]);
        const char* captions[3] = {"Version:", "Status:", "Up-time:"};
        const int rows[3] = {2, 0, 1};
        for (int i = 0; i < 3; ++i) {
            g->addWidget(new QLabel(QString::fromLatin1(captions[i]), iFrame_[0]), rows[i], 0);
            ss_[i] = named(iFrame_[0], indexed("ss", i), new QLabel(kUnknownValue));
            // What the link sends is shown as it came, never read as markup.
            ss_[i]->setTextFormat(Qt::PlainText);
            // A long status (a reason, a port held by another user) wraps within the page rather than widening
            // the window, which would not narrow again.
            ss_[i]->setWordWrap(true);
            ss_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            g->addWidget(ss_[i], rows[i], 1);
        }
        const char* buttons[4] = {"Start", "Stop", "Restart", "Terminate Server"};
        auto* row = new QHBoxLayout;
        for (int i = 0; i < 4; ++i) {
            cmdBUT_[i] =
                named(iFrame_[0], indexed("cmdBUT", i), new QPushButton(QString::fromLatin1(buttons[i])));
            cmdBUT_[i]->setEnabled(false);
            connect(cmdBUT_[i], &QPushButton::clicked, this, [this, i] { commandButton(i); });
            row->addWidget(cmdBUT_[i]);
        }
        g->addLayout(row, 3, 0, 1, 2);
        loadServer_ = named(iFrame_[0], QStringLiteral("loadServer"),
                            new QPushButton(QStringLiteral(" Load Server (force)")));
        loadServer_->hide();
        connect(loadServer_, &QPushButton::clicked, this, &MainWindow::loadServerClicked);
        g->addWidget(loadServer_, 4, 0, 1, 2);
        delCache_ = named(iFrame_[0], QStringLiteral("delCache"),
                          new QPushButton(QStringLiteral("delete cached files")));
        openLogs_ =
            named(iFrame_[0], QStringLiteral("openLogs"), new QPushButton(QStringLiteral("open log folder")));
        delCache_->setFlat(true);
        openLogs_->setFlat(true);
        connect(delCache_, &QPushButton::clicked, this, &MainWindow::deleteCache);
        connect(openLogs_, &QPushButton::clicked, this,
                [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(state_.logsPath)); });
        g->addWidget(delCache_, 5, 0);
        g->addWidget(openLogs_, 5, 1);
        g->setRowStretch(6, 1);
        updTimer_ = new QTimer(this);
        updTimer_->setObjectName(QStringLiteral("updTimer"));
        updTimer_->setInterval(5000);
        connect(updTimer_, &QTimer::timeout, this, [this] {
            if (visiblePage() == 0)
                RefreshStatus();
        });
}

void MainWindow::RefreshStatus() {
    svc_ = ServerServiceStatus();
    link_->open();
    for (QPushButton* b : cmdBUT_)
        b->setEnabled(false);
    ss_[0]->setText(kUnknownValue); // no server known: none of its version
    ss_[1]->setText(lang_.Text(227));
    ss_[2]->setText(kUnknownTime);
    loadServer_->show();
    if (link_->isOpen()) {
        for (const char* q : {"[?state]", "[?version]", "[?uptime]"})
            link_->send(QByteArray(q));
    } else {
        tell(198, BoxIcon::Critical, 199);
    }
}

void MainWindow::commandButton(int index) {
    if (touched_ & kLogServer) {
        state_.logServer = ckLog_->isChecked();
        toldFailure(SaveManagerSettings(kLogServer));
    }
    if (!link_->open()) {
        tell(198, BoxIcon::Critical, 199);
        return;
    }
    const char* commands[4] = {"[>start]", "[>stop]", "[>restart]", "[>quit]"};
    if (index >= 0 && index < 4)
        link_->send(QByteArray(commands[index]));
}

void MainWindow::onAnswer(const QString& command, const QString& value) {
    if (command == u"[?state]") {
        endStartWatch();
        loadServer_->hide();
        const int state = stateOfValue(value);
        const QString mark = svc_.running ? QStringLiteral(" (") + lang_.Text(225) + u')' : QString();
        if (state == 0) {
            // The port the next start would take: as stored now, whoever stored it.
            const quint16 port =
                tn::server::portOfText(tn::server::GetServerSetting(QStringLiteral("Port"), QStringLiteral("7007")));
            const QString reason = portFree(port) ? QString() : QStringLiteral(" (") + lang_.Text(244, {port}) + u')';
            ss_[1]->setText(lang_.Text(224) + reason + mark);
            cmdBUT_[0]->setEnabled(true);
        } else if (state == 1) {
            ss_[1]->setText(lang_.Text(226) + mark);
            cmdBUT_[1]->setEnabled(true);
        } else {
            ss_[1]->setText(lang_.Text(227));
        }
        cmdBUT_[2]->setEnabled(true);
        cmdBUT_[3]->setEnabled(true);
    } else if (command == u"[?version]") {
        ss_[0]->setText(value);
    } else if (command == u"[?uptime]") {
        ss_[2]->setText(value);
    } else if (value == u"OK") {
        RefreshStatus();
    }
}

void MainWindow::loadServerClicked() {
    loadServer_->hide();
    svc_ = ServerServiceStatus();
    if (svc_.installed && svc_.running) {
        tell(208, BoxIcon::Information, 209);
        RefreshStatus();
        return;
    }
    if (svc_.installed) {
        if (StartServerService() || !askUser(206, 207)) {
            RefreshStatus();
            return;
        }
    }
    // Its standard error goes to a file of our own, so the user learns why it ended if it does.
    static int starts = 0;
    const QString errors = tn::places::tempDir() + QStringLiteral("/tnserver-start-%1-%2.txt")
                                                       .arg(QCoreApplication::applicationPid())
                                                       .arg(++starts);
    QProcess server;
    server.setProgram(state_.serverProgram);
    server.setArguments(state_.serverArguments);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(errors);
    qint64 pid = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool started = server.startDetached(&pid);
    QApplication::restoreOverrideCursor();
    if (!started) {
        QFile::remove(errors);
        tell(210, BoxIcon::Exclamation, 207);
        RefreshStatus();
        return;
    }
    // The program needs a moment to open its control link; the window stays live meanwhile.
    QTimer::singleShot(1000, this, &MainWindow::RefreshStatus);
    watchStartedServer(pid, errors);
}

void MainWindow::watchStartedServer(qint64 pid, const QString& errors) {
    endStartWatch();
    auto* watch = new QTimer(this);
    watch->setInterval(200);
    QElapsedTimer since;
    since.start();
    // Also when the server answers: it has started, and how it ends later is no start's failure.
    endStartWatch_ = [watch, errors] {
        watch->stop();
        watch->deleteLater();
        // A server that runs on writes to the file unnamed; nothing is left behind.
        QFile::remove(errors);
    };
    connect(watch, &QTimer::timeout, this, [this, pid, errors, since] {
        if (!tn::process::hasEnded(pid)) {
            if (since.elapsed() > kStartWatchMs)
                endStartWatch();
            return;
        }
        QFile file(errors);
        QString said;
        if (file.open(QIODevice::ReadOnly))
            said = QString::fromLocal8Bit(file.read(4096)).trimmed();
        endStartWatch();
        tell(249, BoxIcon::Exclamation, 207, {said.isEmpty() ? QStringLiteral("(no reason given)") : said});
        RefreshStatus();
    });
    watch->start();
}

void MainWindow::endStartWatch() {
    if (const auto end = std::exchange(endStartWatch_, nullptr))
        end();
}

void MainWindow::deleteCache() {
    if (const QString why = deletePlainFiles(state_.cachePath); !why.isEmpty())
        tell(248, BoxIcon::Exclamation, 214, {why});
}

} // namespace tn::servercfg
