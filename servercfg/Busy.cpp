/*
 * Disables the window, shows the wait cursor and runs the work through tn::wait::runOnWorker, then
 * undoes each step. QPointer guards cope with the window or focus widget being destroyed
 * meanwhile.
 */
#include "servercfg/Busy.h"

#include "platform/wait/Wait.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace tn::servercfg {

void whileBusy(QWidget* window, const std::function<void()>& work) {
    QPointer<QWidget> busy(window);
    QPointer<QWidget> focus = QApplication::focusWidget();
    // Re-enabled afterwards only if it was enabled before, so an already disabled window stays so.
    const bool wasEnabled = busy && busy->isEnabled();
    if (busy)
        busy->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tn::wait::runOnWorker([&](QEventLoop&) { work(); });
    QApplication::restoreOverrideCursor();
    if (busy && wasEnabled)
        busy->setEnabled(true);
    if (focus)
        focus->setFocus();
}

} // namespace tn::servercfg
