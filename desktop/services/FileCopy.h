#pragma once
// One file copy that never destroys before success: the copy is made unnamed in the target's folder and
// takes its name only when complete, so an existing target survives a failed or cancelled copy, and a kill
// leaves nothing behind.
#include "platform/files/NewFile.h"

#include <QString>

#include <atomic>
#include <functional>

namespace tn::desktop {

struct CopyOutcome {
    enum Kind { Copied, SameFile, Failed, Cancelled };
    Kind kind = Failed;
    int errorNumber = 0; // the system's error number when Failed
    QString errorText;
};

// What becomes of a file that already has the target's name.
enum class ExistingTarget { Replace, Keep };

// Copies `source` to `target` in blocks, calling `progress(done, total)` after each and stopping when
// `cancel` is set. A target that is the source itself (the same path, or a link to the same file) is left
// alone (SameFile). The copy takes the source's permission bits. With Keep a file that has the target's name
// when the copy is complete stays, and the copy fails with EEXIST.
CopyOutcome copyFileSafely(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const std::function<void(qint64 done, qint64 total)>& progress = {},
                           ExistingTarget existing = ExistingTarget::Replace);

// Copies `source` into a new file not yet named (its mode becomes the source's), as copyFileSafely does; the
// caller names it with out.commit() when its turn comes.
CopyOutcome copyInto(const QString& source, tn::files::NewFile& out, const std::atomic<bool>& cancel,
                     const std::function<void(qint64 done, qint64 total)>& progress = {});

} // namespace tn::desktop
