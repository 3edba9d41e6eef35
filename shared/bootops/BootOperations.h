#pragma once
// File operations left for the next boot: recorded now, carried out by the first program of the suite that
// starts in a later boot. Every program runs them as it starts, so they live below the programs.
#include <QString>

namespace tn::shared {

// The name of this boot (/proc/sys/kernel/random/boot_id).
QString currentBootId();
// Records a delete (empty replacement) or a replace of `target` by `replacement` for the next boot; both
// must exist. True when it was recorded.
bool ScheduleBootOperation(const QString& target, const QString& replacement);
// Carries out the operations recorded in an earlier boot, in the order they were asked, and drops them; those
// of this boot wait. Gives the number carried out.
int RunPendingBootOperations(const QString& bootId = currentBootId());

} // namespace tn::shared
