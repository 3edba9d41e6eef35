#pragma once
// Test hooks of the registry store.

namespace tn::reg::testing {

// Makes every hive behave as one the user cannot write: reads go on, writes fail.
void setReadOnly(bool readOnly);

} // namespace tn::reg::testing
