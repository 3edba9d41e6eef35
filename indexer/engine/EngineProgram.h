#pragma once
// The tnrindex program: its switches, installing and removing its service, stopping a running engine, the
// one engine per data folder, and the engine's run until SIGTERM, SIGINT or ">[terminate]".
#include "indexer/protocol/ControlProtocol.h"

#include <QStringList>

namespace tn::indexer {

// Runs the program with its command-line arguments (without the program name); the exit status. Needs a
// QCoreApplication.
int EngineMain(const QStringList& arguments);

// Whether a live engine (another process) holds this data folder's lock (engineLockPath(): the data folder
// itself).
bool engineRunning();

} // namespace tn::indexer
