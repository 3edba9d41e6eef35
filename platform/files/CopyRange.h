#pragma once
// Block copies between open files that keep holes: private to the file layer.
#include <QtGlobal>

#include <functional>

namespace tn::files {

// What the file layer reads and writes at once: a whole number of pages.
constexpr qint64 kBlock = qint64(1) << 20;

// Copies `length` bytes from one file to another a block at a time; only the data regions of the source are
// read, so a sparse file stays sparse. Into a fresh file the holes are skipped; over old contents they are
// zeroed. The destination's size is not set here. `progress`, when set, hears the bytes done after each block.
bool copyRange(int from, qint64 fromAt, int to, qint64 toAt, qint64 length, bool freshDestination,
               const std::function<void(qint64)>& progress = {});

} // namespace tn::files
