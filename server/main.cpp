// tnserver: the media web server.
#include "server/HttpServer.h"
#include "server/ServerProgram.h"
#include "server/pages/PageEngine.h"
#include "platform/files/Journals.h"
#include "shared/bootops/BootOperations.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnserver", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    // File operations asked for "on next boot" run in the first program of the suite that starts after it.
    tn::shared::RunPendingBootOperations();
    // Working names of new files whose writers died are removed as the next program starts.
    tn::files::removeLeftWorkingNames();
    return tn::server::ServerMain(app.arguments().mid(1), [](tn::server::HttpServer& server,
                                                              const tn::server::ServerOptions& options) {
        tn::server::pages::PageEngineOptions pages;
        pages.webRoot = options.folders.scriptsPath;
        pages.langFolder = options.folders.mainPath + QStringLiteral("Lang");
        pages.log = [&server](const QString& line) { server.LogLine(line); };
        return std::unique_ptr<tn::server::PageHooks>(new tn::server::pages::PageEngine(pages));
    });
}
