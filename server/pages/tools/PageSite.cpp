// tnpagesite: readies a library for the server's pages. Makes the library database of the data folder (from
// the blank template) when there is none, watches the given folders, refreshes the library over them and,
// with --port, stores the server's port setting.
//   tnpagesite [--port N] FOLDER...
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/RefreshRun.h"
#include "server/Settings.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnpagesite", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const qsizetype portAt = args.indexOf(QStringLiteral("--port"));
    if (portAt >= 0 && portAt + 1 < args.size()) {
        tn::server::SaveServerSetting(QStringLiteral("Port"), args[portAt + 1]);
        args.remove(portAt, 2);
    }
    const QString library = tn::medialib::libraryDatabasePath();
    struct stat st;
    if (::stat(QFile::encodeName(library).constData(), &st) != 0) {
        // Only a library that is not there is made: one the folder hides is no missing one.
        if (errno != ENOENT) {
            std::fprintf(stderr, "tnpagesite: the data folder %s cannot be read (%s)\n",
                         qPrintable(QFileInfo(library).path()), std::strerror(errno));
            return 1;
        }
        if (!tn::medialib::makeLibraryDatabase(library)) {
            std::fprintf(stderr, "tnpagesite: cannot make %s\n", qPrintable(library));
            return 1;
        }
    }
    auto& connection = tn::medialib::LibraryConnection::current();
    if (!connection.open(library)) {
        std::fprintf(stderr, "tnpagesite: cannot open %s\n", qPrintable(library));
        return 1;
    }
    tn::medialib::WatchedFolders folders;
    folders.refresh();
    for (const QString& folder : args) {
        if (!folders.add(QFileInfo(folder).absoluteFilePath())) {
            std::fprintf(stderr, "tnpagesite: %s is not a folder\n", qPrintable(folder));
            return 1;
        }
    }
    tn::medialib::RefreshHooks hooks;
    tn::medialib::RefreshRun run(connection.database(), hooks);
    const tn::medialib::RefreshCounts counts = run.run();
    std::printf("%s: %d files found, %d added, %d updated, %d removed\n", qPrintable(library), counts.scanned,
                counts.added, counts.updated, counts.removed);
    return run.error().isError() ? 1 : 0;
}
