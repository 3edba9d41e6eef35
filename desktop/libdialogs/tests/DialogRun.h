#pragma once
// Runs a dialog modally in a test, acting on it once it is up.
#include <QDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace tn::test {

// Shows the dialog modally and runs `act` once it is up; a dialog the action left open is closed with its
// close box.
inline void execWith(QDialog& d, const std::function<void()>& act) {
    bool ran = false;
    QTimer::singleShot(0, &d, [&] {
        ran = true;
        act();
        if (d.isVisible())
            d.close();
    });
    d.exec();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(d.isVisible());
}

} // namespace tn::test
