#pragma once
// Slow work of the window (a password hash takes a second or two) runs off the window's thread while the
// window shows the busy cursor and takes no input; its events go on meanwhile, so it repaints.
#include <functional>

class QWidget;

namespace tn::servercfg {

void whileBusy(QWidget* window, const std::function<void()>& work);

} // namespace tn::servercfg
