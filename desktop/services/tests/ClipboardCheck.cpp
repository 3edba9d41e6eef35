// Puts a file list on the clipboard of a real X server and reads it back with xclip, as a file manager
// would paste it; run under xvfb-run by the test of the same name.
#include "desktop/services/WindowServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

// xclip runs while our event loop serves the selection.
QByteArray xclip(const QString& target) {
    QProcess p;
    p.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", target});
    if (!p.waitForStarted(5000))
        return "<no xclip>";
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000))
        return "<hung>";
    return p.exitCode() == 0 ? p.readAllStandardOutput() : "<failed>";
}

int check(const char* what, const QByteArray& got, const QByteArray& expected) {
    if (got == expected)
        return 0;
    std::fprintf(stderr, "%s:\n got      [%s]\n expected [%s]\n", what, got.constData(), expected.constData());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString a = dir.path() + QStringLiteral("/Ærø song.mp3");
    const QString b = dir.path() + QStringLiteral("/100% #1 [live].wma");
    const QByteArray base = "file://" + QFile::encodeName(dir.path()).toPercentEncoding("/");
    int failures = 0;

    if (!tn::desktop::CopyFilesToClipboard({a, QString(), b})) {
        std::fprintf(stderr, "nothing was placed\n");
        return 1;
    }
    const QByteArray uriA = base + "/%C3%86r%C3%B8%20song.mp3", uriB = base + "/100%25%20%231%20%5Blive%5D.wma";
    failures += check("uri list", xclip(QStringLiteral("text/uri-list")), uriA + "\r\n" + uriB + "\r\n");
    failures += check("gnome form", xclip(QStringLiteral("x-special/gnome-copied-files")),
                      "copy\n" + uriA + "\n" + uriB);
    const QByteArray targets = xclip(QStringLiteral("TARGETS"));
    if (!targets.contains("text/uri-list") || !targets.contains("x-special/gnome-copied-files")) {
        std::fprintf(stderr, "targets: %s\n", targets.constData());
        ++failures;
    }
    // Only blank names: nothing placed, the clipboard emptied.
    if (tn::desktop::CopyFilesToClipboard({QString(), QString()})) {
        std::fprintf(stderr, "blank names were placed\n");
        ++failures;
    }
    QTest::qWait(100);
    failures += check("after blank names", xclip(QStringLiteral("text/uri-list")), "<failed>");
    std::printf("%s\n", failures == 0 ? "clipboard ok" : "clipboard FAILED");
    return failures == 0 ? 0 : 1;
}
