#pragma once
// The tnserver program: switches, folders, single instance, service install and control, the log banner,
// and the run of the HTTP side.
#include <QStringList>

namespace tn::server {

constexpr const char* kServiceName = "Tunaro Server";

// Runs the program with its command-line arguments (without the program name); the exit status.
int ServerMain(const QStringList& arguments);

} // namespace tn::server
