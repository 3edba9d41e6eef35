#pragma once
// The eight pictures of the wait animation shown while a transfer runs: a ring of dots whose bright dot moves
// one place per picture.
#include <QPixmap>

namespace tn::net {

constexpr int kAnimationFrames = 8;
QPixmap animationFrame(int index);

} // namespace tn::net
