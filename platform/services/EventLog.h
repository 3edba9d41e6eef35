#pragma once
// The event log of the Windows design: entries go to syslog under the program's source name.
#include <QString>

namespace tn::services {

enum class EventType { Information, Warning, Error };

// One entry; the source ("Tunaro Indexing Engine") becomes the syslog identifier, with the process id.
void writeEvent(const QString& source, EventType type, const QString& text);

} // namespace tn::services
