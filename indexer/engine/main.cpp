#include "indexer/engine/EngineProgram.h"
#include "shared/bootops/BootOperations.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tnrindex"));
    tn::shared::RunPendingBootOperations();
    return tn::indexer::EngineMain(app.arguments().mid(1));
}
