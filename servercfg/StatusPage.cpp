// The status page: the server's state, version and up-time over the control link, and its commands.
#include "servercfg/MainWindow.h"

#include "server/ListenPort.h"
#include "server/Settings.h"
#include "servercfg/ControlLink.h"
#include "servercfg/WindowParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool started = QProcess::startDetached(state_.serverProgram, {});
    QApplication::restoreOverrideCursor();
    if (!started) {
        tell(210, BoxIcon::Exclamation, 207);
        RefreshStatus();
        return;
    }
    // The program needs a moment to open its control link; the window stays live meanwhile.
    QTimer::singleShot(1000, this, &MainWindow::RefreshStatus);
}

void MainWindow::deleteCache() {
    QDir cache(state_.cachePath);
    for (const QString& name : cache.entryList(QDir::Files | QDir::Hidden | QDir::System))
        cache.remove(name);
}

} // namespace tn::servercfg
