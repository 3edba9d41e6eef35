/*
 * Tests ovkFileDownload against a LoopbackServer on this machine. Each test checks the bytes
 * written against a curl download of the same address (by SHA-256), the events recorded by
 * Recorder, the request log the server keeps as JSON objects (path, range, encoding), and what
 * remains in the target folder. Every case starts from a known target content, so the test can
 * tell whether the target was replaced, kept or never created. Separate tests cover successful
 * modes, failures, unwritable targets, cancellation (also from the window's question box), the
 * progress bar, certificate checking and property rules.
 */
#include "utility/net/FileDownload.h"

#include "LoopbackServer.h"
#include "platform/vbrt/VbRuntime.h"
#include "tests/support/TestHome.h"
#include "utility/controls/OvProgressBar.h"
#include "utility/net/DownloadForm.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using tn::net::ovkFileDownload;
using tn::net::test::LoopbackServer;
using tn::net::test::curlFetch;
using tn::net::test::sha256sum;

namespace {

// One DownloadProgressChanged event: the reported percentage, the bytes received so far and the
// total.
struct Progress {
    int percent;
    qint64 received, total;
};

// Records the events of one download.
struct Recorder {
    // Recorder must outlive every GetFile call it watches, because its lambdas capture this.
    explicit Recorder(ovkFileDownload& d) {
        QObject::connect(&d, &ovkFileDownload::DownloadProgressChanged, [this](int16_t p, qint64 r, qint64 t) {
            progress.push_back({p, r, t});
        });
        QObject::connect(&d, &ovkFileDownload::OnError, [this] { ++errors; });
        QObject::connect(&d, &ovkFileDownload::OnModeSet, [this] { ++modeSet; });
        QObject::connect(&d, &ovkFileDownload::Canceled, [this] { ++canceled; });
    }
    std::vector<Progress> progress;
    int errors = 0, modeSet = 0, canceled = 0;
};

QStringList folderEntries(const QString& folder) {
    // Hidden entries are listed too, so any partial or temporary file left beside the target would
    // make the comparisons fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(FileDownload, ReceivedBytesMatchCurlInEveryMode) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // The extra 123 bytes keep the size from being a whole number of MiB, yet the expected size
    // text is still "3 MB".
    const qint64 size = 3 * 1024 * 1024 + 123;
    server.addFile(QStringLiteral("song.bin"), size);
    tn::test::TempHome home;

    // The client may send a request again on a fresh connection, so requests are counted by kind.
    struct Case {
        const char* path;
        bool blind;
        int probes; // distinct range probes at the final address
    } cases[] = {
        {"/range/song.bin", false, 1},   // the probe's own answer carries the body
        {"/plain/song.bin", true, 4},    // four range probes, then the whole body
        {"/nolength/song.bin", true, 4},
        {"/redirect/2/range/song.bin", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.clearRequests();
        const QString url = server.url(QString::fromLatin1(c.path));
        const QString target = home.file(QStringLiteral("out/song.bin"));
        QDir().mkpath(home.file(QStringLiteral("out")));
        // The old content must be replaced, and the SHA-256 check below proves it.
        tn::test::writeFile(target, "an older copy");
        ovkFileDownload d;
        Recorder rec(d);
        ASSERT_TRUE(d.GetFile(url, target)) << d.Errors().toStdString();
        EXPECT_EQ(d.Errors(), QString());
        EXPECT_EQ(d.BlindMode(), c.blind);
        EXPECT_EQ(rec.modeSet, 1);
        EXPECT_EQ(rec.errors, 0);
        int probes = 0, plain = 0;
        bool plainLast = false;
        for (const QJsonObject& r : server.requests()) {
            EXPECT_EQ(r.value(QStringLiteral("encoding")).toString(), QStringLiteral("identity"));
            // Requests are sorted by whether they carry the header "Range: bytes=0-". Redirect
            // hops are not counted.
            const bool ranged = r.value(QStringLiteral("range")).toString() == QStringLiteral("bytes=0-");
            if (r.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/redirect")))
                continue;
            // Tracks the last counted request, so a blind download must end with a request without
            // a range, after its probes.
            plainLast = !ranged;
            ranged ? ++probes : ++plain;
        }
        if (c.blind) {
            EXPECT_GE(probes, c.probes);
            EXPECT_GE(plain, 1);
            EXPECT_TRUE(plainLast);
        } else {
            EXPECT_GE(probes, c.probes);
            EXPECT_EQ(plain, 0);
        }

        const QString reference = curlFetch(url, home.file(QStringLiteral("curl.bin")));
        EXPECT_EQ(sha256sum(target), sha256sum(reference));
        // Only the target remains, so no temporary file is left in the folder.
        EXPECT_EQ(folderEntries(home.file(QStringLiteral("out"))), QStringList{QStringLiteral("song.bin")});

        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.back().percent, 100);
        // A ranged download reports only changes of the rounded percentage, so its last event may come once the
        // count rounds to 100, a block before the end; a blind one reports the whole count once.
        if (c.blind)
            EXPECT_EQ(rec.progress.back().received, size);
        else
            EXPECT_GE(rec.progress.back().received * 1000, size * 995);
        if (c.blind) {
            EXPECT_EQ(rec.progress.size(), 1u);
            EXPECT_EQ(rec.progress.back().total, size);
            EXPECT_EQ(d.FileSize(true).toString(), QStringLiteral("???"));
            EXPECT_EQ(d.FileSize().toInt(), -1);
            EXPECT_EQ(d.TransferSpeed(), QStringLiteral("???"));
            EXPECT_EQ(d.TimeRemaining(true).toString(), QStringLiteral("???"));
        } else {
            EXPECT_EQ(d.FileSize().toLongLong(), size);
            EXPECT_EQ(d.FileSize(true).toString(), QStringLiteral("3 MB"));
            EXPECT_EQ(d.BytesRemaining().toLongLong(), 0);
            // One event per change of the rounded percentage, each the rounding of its own byte count.
            int last = 0;
            for (const Progress& p : rec.progress) {
                EXPECT_EQ(p.total, size);
                EXPECT_GT(p.percent, last);
                // Each percentage is received*100/size passed through divRoundHalfEven, and the
                // values rise strictly from event to event.
                EXPECT_EQ(p.percent, tn::vb::divRoundHalfEven(p.received * 100, size));
                last = p.percent;
            }
        }
    }
}

TEST(FileDownload, FailuresLeaveTheTargetAsItWasAndNoPartialFile) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("f.bin"), 2 * 1024 * 1024);
    tn::test::TempHome home;

    struct Case {
        QString url;
        int timeout;
        // A pattern ending in "*" is matched as a prefix, so "*" alone accepts any message that is
        // not empty.
        QString errors;     // exact when it does not end in "*"
        bool asked;         // the server saw a request
    } cases[] = {
        {server.url(QStringLiteral("/status/404")), 0, QStringLiteral("File not found\r\n"), true},
        {server.url(QStringLiteral("/status/500")), 0, QStringLiteral("The server answered 500*"), true},
        {server.url(QStringLiteral("/status/403")), 0, QStringLiteral("The server answered 403*"), true},
        {server.url(QStringLiteral("/early/f.bin")), 0, QStringLiteral("*"), true},
        {server.url(QStringLiteral("/trickle/f.bin")), 1, QStringLiteral("Timeout"), true},
        {server.url(QStringLiteral("/silent")), 1, QStringLiteral("Timeout"), true},
        {server.url(QStringLiteral("/redirect/9/range/f.bin")), 0, QStringLiteral("*"), true},
        {server.url(QStringLiteral("/redirect-to?url=file:///etc/passwd")), 0, QStringLiteral("*"), true},
        {QStringLiteral("http://127.0.0.1:1/x"), 0, QStringLiteral("*"), false},
        {QStringLiteral("ftp://127.0.0.1/x"), 0, QStringLiteral("Not an HTTP or HTTPS address: ftp://127.0.0.1/x"), false},
        {QStringLiteral("no address"), 0, QStringLiteral("Not an HTTP or HTTPS address: no address"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        server.clearRequests();
        const QString folder = home.file(QStringLiteral("fail"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString target = folder + QStringLiteral("/f.bin");
        tn::test::writeFile(target, "keep me");
        ovkFileDownload d;
        // The trickle and silent cases use a 1 second timeout so they fail quickly with "Timeout".
        d.setTimeOut(c.timeout);
        Recorder rec(d);
        EXPECT_FALSE(d.GetFile(c.url, target));
        // Each failure raises OnError exactly once and never counts as a cancel.
        EXPECT_EQ(rec.errors, 1);
        EXPECT_EQ(rec.canceled, 0);
        if (c.errors.endsWith(QLatin1Char('*'))) {
            EXPECT_TRUE(d.Errors().startsWith(c.errors.chopped(1)) && !d.Errors().isEmpty()) << d.Errors().toStdString();
        } else {
            EXPECT_EQ(d.Errors(), c.errors);
        }
        // No failure goes on to fetch the body without a range, and a redirection chain stops early.
        const QList<QJsonObject> asked = server.requests();
        EXPECT_EQ(!asked.isEmpty(), c.asked);
        for (const QJsonObject& r : asked) {
            // Every request the server saw must be a range probe. The redirect chain must be cut
            // off before any /redirect/3/ path, and no request may reach /range.
            EXPECT_EQ(r.value(QStringLiteral("range")).toString(), QStringLiteral("bytes=0-"));
            EXPECT_FALSE(r.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/range")));
            EXPECT_FALSE(r.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/redirect/3/")));
        }
        // The old content and a folder holding only f.bin show that nothing was written or left
        // behind.
        EXPECT_EQ(tn::test::readFile(target), QByteArray("keep me"));
        EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("f.bin")});
    }
}

TEST(FileDownload, TargetsThatCannotBeWrittenAreNamed) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("f.bin"), 1000);
    tn::test::TempHome home;
    QDir().mkpath(home.file(QStringLiteral("a folder")));
    // The two targets are an existing folder and a file whose parent folder is missing; both must
    // fail with the same quoted message.
    const QString cases[] = {home.file(QStringLiteral("a folder")), home.file(QStringLiteral("missing/f.bin"))};
    for (const QString& target : cases) {
        ovkFileDownload d;
        Recorder rec(d);
        EXPECT_FALSE(d.GetFile(server.url(QStringLiteral("/range/f.bin")), target));
        EXPECT_EQ(d.Errors(), QStringLiteral("Unable to overwrite disk file '") + target + QStringLiteral("'"));
        EXPECT_EQ(rec.errors, 1);
    }
    // The folder target must still be an empty folder after the attempts.
    EXPECT_TRUE(QFileInfo(cases[0]).isDir());
    EXPECT_EQ(folderEntries(home.file(QStringLiteral("a folder"))), QStringList());
}

TEST(FileDownload, CancelKeepsTheTargetAndAStaleCancelDeletesNothing) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("big.bin"), 4 * 1024 * 1024);
    tn::test::TempHome home;
    const QString target = home.file(QStringLiteral("big.bin"));
    tn::test::writeFile(target, "previous");

    ovkFileDownload d;
    Recorder rec(d);
    // Sets the abort flag on the first progress event; the test expects no further progress event
    // and one Canceled.
    QObject::connect(&d, &ovkFileDownload::DownloadProgressChanged, &d, [&d] { d.setAbort(true); });
    EXPECT_FALSE(d.GetFile(server.url(QStringLiteral("/range/big.bin")), target));
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_EQ(rec.errors, 0);
    EXPECT_EQ(rec.progress.size(), 1u);
    EXPECT_TRUE(d.IsCanceled());
    EXPECT_EQ(tn::test::readFile(target), QByteArray("previous"));
    // The filter matches any name containing big.bin, so a leftover partial file would add a
    // second entry.
    EXPECT_EQ(folderEntries(home.path()).filter(QStringLiteral("big.bin")), QStringList{QStringLiteral("big.bin")});

    // Still cancelled: the next call ends at once, asks the server nothing and leaves the target alone.
    QObject::disconnect(&d, &ovkFileDownload::DownloadProgressChanged, &d, nullptr);
    server.clearRequests();
    EXPECT_FALSE(d.GetFile(server.url(QStringLiteral("/range/big.bin")), target));
    // A call made while the flag is still set emits Canceled again without contacting the server.
    EXPECT_EQ(rec.canceled, 2);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(tn::test::readFile(target), QByteArray("previous"));

    d.setAbort(false);
    // Clearing the flag lets the same object download normally again.
    EXPECT_TRUE(d.GetFile(server.url(QStringLiteral("/range/big.bin")), target));
    EXPECT_EQ(sha256sum(target), sha256sum(curlFetch(server.url(QStringLiteral("/range/big.bin")), home.file("c"))));
}

TEST(FileDownload, WindowShowsTheTransferAndItsCancelButtonAsks) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("slow.bin"), 1024 * 1024);
    tn::test::TempHome home;
    const QString target = home.file(QStringLiteral("slow.bin"));

    ovkFileDownload d;
    d.setVisible(true);
    d.setTitle(QStringLiteral("Fetching"));
    Recorder rec(d);
    bool shownDuringTransfer = false;
    QString name, size;
    // Once the mode is known, press Cancel; answer the question with No first, then with Yes.
    QObject::connect(&d, &ovkFileDownload::OnModeSet, &d, [&] {
        shownDuringTransfer = d.window()->isVisible();
        // Deferred to the event loop so the window's texts are read and its button is clicked
        // outside the OnModeSet handler.
        QTimer::singleShot(0, [&] {
            name = d.window()->info(tn::net::DownloadForm::FileInfo);
            size = d.window()->info(tn::net::DownloadForm::SizeInfo);
            for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
                // Queued before the click: the question box's own event loop runs this timer,
                // which finds the modal box and presses the answer.
                QTimer::singleShot(0, [answer] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    ASSERT_NE(box, nullptr);
                    EXPECT_EQ(box->text(), QStringLiteral("Do you want to cancel this download?"));
                    EXPECT_EQ(box->windowTitle(), QStringLiteral("Cancel Download"));
                    box->button(answer)->click();
                });
                d.window()->cancelButton()->click();
                // Answering No must leave the download running; only Yes cancels it.
                EXPECT_EQ(d.IsCanceled(), answer == QMessageBox::Yes);
            }
        });
    });
    EXPECT_FALSE(d.GetFile(server.url(QStringLiteral("/trickle/slow.bin")), target));
    EXPECT_TRUE(shownDuringTransfer);
    EXPECT_EQ(name, QStringLiteral("slow.bin"));
    EXPECT_EQ(size, QStringLiteral("1 MB"));
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_FALSE(d.window()->cancelButton()->isEnabled());
    EXPECT_EQ(d.window()->windowTitle(), QStringLiteral("Fetching"));
    // The target did not exist before, and a cancelled download must not create it or leave any
    // file named after it.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(folderEntries(home.path()).filter(QStringLiteral("slow")).isEmpty());
}

TEST(FileDownload, VisibleWindowCarriesTheBarToTheEnd) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("v.bin"), 512 * 1024);
    tn::test::TempHome home;
    ovkFileDownload d;
    d.setVisible(true);
    bool barShown = false;
    QObject::connect(&d, &ovkFileDownload::DownloadProgressChanged, &d,
                     [&] { barShown = barShown || d.window()->bar()->isVisible(); });
    ASSERT_TRUE(d.GetFile(server.url(QStringLiteral("/range/v.bin")), home.file(QStringLiteral("v.bin"))));
    EXPECT_TRUE(barShown);
    EXPECT_EQ(d.window()->bar()->Value(), 100);
    EXPECT_FALSE(d.window()->isVisible());
    // With no title set, the window falls back to "Download".
    EXPECT_EQ(d.window()->windowTitle(), QStringLiteral("Download"));
}

TEST(FileDownload, CertificatesAreVerified) {
    // The test expects a download from a server built with true to fail before any request is
    // logged and to leave the target untouched.
    LoopbackServer server(true);
    ASSERT_TRUE(server.ok());
    server.addFile(QStringLiteral("t.bin"), 1000);
    tn::test::TempHome home;
    const QString target = home.file(QStringLiteral("t.bin"));
    tn::test::writeFile(target, "mine");
    ovkFileDownload d;
    EXPECT_FALSE(d.GetFile(server.url(QStringLiteral("/range/t.bin")), target));
    EXPECT_FALSE(d.Errors().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(tn::test::readFile(target), QByteArray("mine"));
}

TEST(FileDownload, PropertyRules) {
    struct TimeOutCase {
        int32_t set, read;
    } timeouts[] = {{150, 20}, {0, 0}, {-1, 20}, {120, 120}, {1, 1}, {121, 20}};
    ovkFileDownload d;
    EXPECT_EQ(d.TimeOut(), 0);
    for (const TimeOutCase& c : timeouts) {
        d.setTimeOut(c.set);
        EXPECT_EQ(d.TimeOut(), c.read) << c.set;
    }
    struct TitleCase {
        QString set, read;
    } titles[] = {{"", "Download"}, {"Update", "Update"}, {"", "Download"}};
    for (const TitleCase& c : titles) {
        d.setTitle(c.set);
        EXPECT_EQ(d.Title(), c.read);
        EXPECT_EQ(d.window()->windowTitle(), c.read);
    }
    struct NameCase {
        QString url, name;
    } names[] = {
        {"http://host/a/b/song.mp3", "song.mp3"}, {"http://host/", ""}, {"song.mp3", "song.mp3"},
        {"http://host/a\\b.txt", "b.txt"},       {"http://host/x?y=1/2", "2"},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(ovkFileDownload::NameFromURL(c.url), c.name) << c.url.toStdString();
    EXPECT_FALSE(d.IsCanceled());
    d.setAbort(true);
    // IsCanceled follows setAbort even before any download has run.
    EXPECT_TRUE(d.IsCanceled());
    EXPECT_EQ(d.FileSize(true).toString(), QStringLiteral("???"));
    EXPECT_EQ(d.TimeElapsed(true).toString(), QStringLiteral("00:00:00"));
}
