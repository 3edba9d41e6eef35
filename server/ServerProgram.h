#pragma once
// The tnserver program: switches, folders, single instance, service install and control, the log banner,
// and the run of the HTTP side.
#include <QStringList>

#include <functional>
#include <memory>

namespace tn::server {

constexpr const char* kServiceName = "Tunaro Server";

class HttpServer;
class PageHooks;
struct ServerOptions;

// Makes the page engine of a server run (pages, download tokens, resized images); none answers them "not
// found".
using PageHooksFactory = std::function<std::unique_ptr<PageHooks>(HttpServer&, const ServerOptions&)>;

// Runs the program with its command-line arguments (without the program name); the exit status.
int ServerMain(const QStringList& arguments, const PageHooksFactory& pages = {});

} // namespace tn::server
