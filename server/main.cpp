// tnserver: the media web server.
#include "server/ServerProgram.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tn::server::ServerMain(app.arguments().mid(1));
}
