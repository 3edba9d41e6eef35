// tnwatch FOLDER...: makes each folder a watched folder of the library, copying the blank template into the
// data folder first when there is no library yet, and asks a running indexing engine of this user for a check,
// which indexes the new folders at once (its own schedule would wait for the next check, up to 300 seconds);
// an engine in the middle of a check is not asked, and tnwatch says when the folders are indexed.
#include "indexer/protocol/ControlProtocol.h"
#include "indexer/protocol/EngineClient.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnwatch", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList folders = app.arguments().mid(1);
    if (folders.isEmpty()) {
        std::fprintf(stderr, "usage: tnwatch FOLDER...\n");
        return 2;
    }
    const QString library = tn::medialib::libraryDatabasePath();
    bool made = false;
    if (!tn::medialib::makeLibraryDatabase(library, &made)) {
        std::fprintf(stderr, "tnwatch: cannot create %s from %s\n", qPrintable(library),
                     qPrintable(tn::medialib::libraryTemplatePath()));
        return 1;
    }
    if (made)
        std::printf("created the library %s\n", qPrintable(library));
    tn::medialib::LibraryConnection& lib = tn::medialib::LibraryConnection::current();
    if (!lib.open(library)) {
        std::fprintf(stderr, "tnwatch: cannot open %s: %s\n", qPrintable(library), qPrintable(lib.openError().text()));
        return 1;
    }
    int status = 0;
    bool added = false;
    tn::medialib::WatchedFolders watched;
    for (const QString& folder : folders) {
        // Ending in "/", so no space at the end of the name is taken for padding: Linux names keep them.
        QString path = QFileInfo(folder).absoluteFilePath();
        if (!path.endsWith(u'/'))
            path += u'/';
        if (watched.add(path)) {
            std::printf("watching %s\n", qPrintable(path));
            added = true;
        } else {
            std::fprintf(stderr, "tnwatch: %s is not a folder that can be watched\n", qPrintable(path));
            status = 1;
        }
    }
    lib.close();
    if (!added)
        return status;
    // A check finds the new folders (no stored folder dates for them) and indexes them. An engine in the
    // middle of a check takes no other, and that one may have read the folders before these were added.
    tn::indexer::ControlClient engine;
    const bool connected = tn::indexer::engineLockHeld() && engine.Connect();
    int state = -1;
    if (connected) {
        QEventLoop wait;
        QObject::connect(&engine, &tn::indexer::EngineClient::messageReceived, &wait, [&](const QString& m) {
            static const QString prefix = QStringLiteral(">[state]=");
            if (m.startsWith(prefix)) {
                bool ok = false;
                const int value = m.mid(prefix.size()).section(u'|', 0, 0).toInt(&ok);
                if (ok) {
                    state = value;
                    wait.quit();
                }
            }
        });
        QObject::connect(&engine, &tn::indexer::EngineClient::linkLost, &wait, &QEventLoop::quit);
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        if (engine.SendCommand(QStringLiteral("<[state]")))
            wait.exec();
    }
    if (connected && state > 0) {
        std::printf("the running indexing engine is in the middle of a check: if the new folders are not indexed "
                    "when it ends, tnrindex /refresh indexes them (else its next check does, within 300 seconds)\n");
    } else if (connected && state == 0 && engine.SendCommand(QStringLiteral(">[start]"))) {
        std::printf("asked the running indexing engine for a check: it indexes the new folders now\n");
    } else {
        std::printf("to index the new folders now: tnrindex /refresh (else the indexing engine's next check "
                    "does, within 300 seconds of its last)\n");
    }
    return status;
}
