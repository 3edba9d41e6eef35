// Shows the CD-database window (waiting, then offering candidates from a loopback server) and the rip
// wizard's two pages (before and after a rip of a disc image) on a real X server and saves one PNG each into
// the folder given; run under xvfb-run by the test of the same name. Fails when a picture is missing, tiny or
// one flat colour.
#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/RipWizForm.h"
#include "desktop/services/AppSettings.h"
#include "shared/lang/MUI.h"
#include "tests/support/WindowShot.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

using namespace tn::desktop;

namespace {

// Drive source that returns a fixed list of paths; the watch calls do nothing, so the list changes
// only when the test sets it.
class ImageDrives : public tn::utility::CdDriveSource {
public:
    // Filled with the path of the one disc image in the rip section.
    QStringList list;
    QStringList drives() override { return list; }
    void startWatching() override {}
    void stopWatching() override {}
};

// The loopback server with a stalled query (rules empty) or a list of candidates.
bool startServer(QProcess& server, const QString& home, const QByteArray& rules) {
    // The rules file and the server's request log both live in the temporary home, so each call
    // overwrites the previous section's rules.
    const QString script = home + QStringLiteral("/rules.json");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(rules);
    f.close();
    server.start(QStringLiteral("/usr/bin/python3"),
                 {qEnvironmentVariable("TN_SOURCE_DIR") + QStringLiteral("/desktop/cdrip/tests/cddb_server.py"),
                  script, home + QStringLiteral("/requests.log")});
    if (!server.waitForReadyRead(20000))
        return false;
    WriteAppSetting(QLatin1String(kCddbServerSetting),
                    QStringLiteral("127.0.0.1:") + QString::fromLatin1(server.readLine().trimmed()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Both variables are set before the application is made, so anything that reads them finds the
    // temporary folder, which is deleted when main returns.
    QTemporaryDir home;
    qputenv("TUNARO_HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    QApplication app(argc, argv);
    // Without an argument, the pictures go into "screenshots" under the working directory.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    tn::lang::clsMUI mui;
    mui.setLangFolder(qEnvironmentVariable("TN_BINARY_DIR") + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    // Sum of the shootWindow results; any non-zero total makes the exit code 1, while a server or
    // wait failure returns 1 at once.
    int failures = 0;

    {
        QProcess server;
        // The stall rule leaves the query unanswered, so the form is shot while it still waits.
        if (!startServer(server, home.path(), R"([{"prefix": "cddb query", "reply": "", "mode": "stall"}])"))
            return 1;
        cddbForm form(mui);
        form.setCDDBQuery(QStringLiteral("cddb query 10016203 3 150 7800 22950 356"));
        failures += tn::test::shootWindow(form, folder, QStringLiteral("cddb-waiting"));
        // The form is closed before the server is killed, and waitForFinished reaps the process
        // before the next section starts another.
        form.reject();
        server.kill();
        server.waitForFinished();
    }
    {
        QProcess server;
        const QByteArray rules = R"([
          {"prefix": "cddb query", "reply": "211 close matches\r\nrock 0a0b0c0d The Band / First Record\r\njazz 0a0b0c0e Quartet / Blue Night\r\nfolk 0a0b0c0f Singer / Songs\r\n.\r\n"},
          {"prefix": "cddb read", "reply": "210 rock 0a0b0c0d\r\nTTITLE0=Opening\r\nTTITLE1=The Long Road\r\nTTITLE2=Closing Time\r\nDYEAR=1994\r\nDGENRE=Rock\r\n.\r\n"}
        ])";
        if (!startServer(server, home.path(), rules))
            return 1;
        cddbForm form(mui);
        form.setCDDBQuery(QStringLiteral("cddb query 10016203 3 150 7800 22950 356"));
        // The spy exists before show, so a selectionOffered emitted as soon as the reply arrives
        // is still caught; the wait allows 30 s.
        QSignalSpy offered(&form, &cddbForm::selectionOffered);
        form.show();
        if (!offered.wait(30000)) {
            std::fprintf(stderr, "no candidates offered\n");
            return 1;
        }
        failures += tn::test::shootWindow(form, folder, QStringLiteral("cddb-candidates"));
        form.reject();
        server.kill();
        server.waitForFinished();
    }
    {
        auto drives = std::make_shared<ImageDrives>();
        // One three-track disc image is written under the temporary home, and its path is the only
        // drive offered.
        drives->list = {tn::test::writeCdImage(home.path() + QStringLiteral("/img"), QStringLiteral("disc"),
                                               {{true, 150, 440}, {true, 113, 550}, {true, 75, 660}})};
        // Installs the drive source for the whole process; it is reset to null at the end of this
        // section.
        tn::utility::setCdDriveSource(drives);
        // The remembered rip location points at a folder inside the temporary home, and that
        // folder is created before the wizard is built.
        WriteAppSetting(QStringLiteral("CD-Rip\\Last Rip Location"), home.path() + QStringLiteral("/Music"));
        QDir().mkpath(home.path() + QStringLiteral("/Music"));
        ripWizForm wizard(mui, nullptr);
        wizard.CDArtist = QStringLiteral("The Band");
        wizard.CDAlbum = QStringLiteral("First Record");
        wizard.CDYear = QStringLiteral("1994");
        const QStringList titles = {QStringLiteral("Opening"), QStringLiteral("The Long Road"), QStringLiteral("Closing Time")};
        // Track n gets titles[n - 1] and the number n, for tracks 1 to 3.
        for (int n = 1; n <= 3; ++n) {
            wizard.setCDTrackName(n, titles[n - 1]);
            wizard.setCDTrackNumber(n, n);
        }
        wizard.CDTrackCount = 3;
        failures += tn::test::shootWindow(wizard, folder, QStringLiteral("rip-choices"));
        wizard.nextClicked();
        failures += tn::test::shootWindow(wizard, folder, QStringLiteral("rip-tracks"));
        // The spy is made before the second nextClicked so that runFinished is not missed; the rip
        // may take up to 120 s.
        QSignalSpy ended(&wizard, &ripWizForm::runFinished);
        wizard.nextClicked();
        if (!ended.wait(120000)) {
            std::fprintf(stderr, "the rip did not end\n");
            return 1;
        }
        failures += tn::test::shootWindow(wizard, folder, QStringLiteral("rip-done"));
        tn::utility::setCdDriveSource(nullptr);
    }
    return failures == 0 ? 0 : 1;
}
