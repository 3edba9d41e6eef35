#pragma once
// A shortage on one thread, for tests: the allocations made through operator new on the calling thread fail
// from the `nth` one on (0: the next), once each, `times` of them; a negative `nth` ends the shortage.
// Other threads allocate as usual.
namespace tn::server::test {

void shortOfMemoryAt(long nth, long times = 1);

} // namespace tn::server::test
