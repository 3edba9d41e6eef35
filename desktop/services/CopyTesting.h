#pragma once
// Test hook of the file copy: called on the copying thread after every block, with the bytes done so far.
#include <QtGlobal>

#include <functional>

namespace tn::desktop::testing {

void setCopyChunkHook(std::function<void(qint64 done)> hook);

} // namespace tn::desktop::testing
