#include "indexer/engine/EngineProgram.h"
#include "platform/files/Journals.h"
#include "shared/bootops/BootOperations.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>

#include <malloc.h>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnrindex", argc, argv))
        return 0;
    // A run frees blocks of several MiB; glibc then raises its trim threshold to match, and the freed top of
    // the run thread's heap stays resident (malloc_trim leaves the top of such a heap alone) while the engine
    // waits for the next run. A fixed threshold gives it back as the run's memory is freed.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tnrindex"));
    tn::shared::RunPendingBootOperations();
    // Working names of new files whose writers died are removed as the next program starts.
    tn::files::removeLeftWorkingNames();
    return tn::indexer::EngineMain(app.arguments().mid(1));
}
