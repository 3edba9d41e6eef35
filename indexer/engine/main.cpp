#include "indexer/engine/EngineProgram.h"
#include "utility/system/System.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tnrindex"));
    tn::utility::RunPendingBootOperations();
    return tn::indexer::EngineMain(app.arguments().mid(1));
}
