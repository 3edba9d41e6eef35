// The pop-up notifier: its geometry as pure functions, the text wrap, and the service's windows.
#include "desktop/services/PopMsg.h"

#include "platform/wait/Wait.h"

#include <QApplication>
#include <QAbstractButton>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tn::desktop;

// Each case gives a screen, its work area and a window size, and checks both the gap under the
// work area and where the window rests at the right edge. For "bar at the bottom" the work area
// ends at 728, so the offset is 768 - 728 = 40 and the window's top is 728 - 80 = 648 at x = 1024
// - 262 = 762. A bar on the left or at the top leaves the bottom free, so the window sits at 768 -
// 80 = 688.
TEST(PopupGeometry, RestsOnTheBottomBarsAtTheRightEdge) {
    const QRect screen(0, 0, 1024, 768);
    const struct {
        const char* name;
        QRect screen, work;
        QSize window;
        QRect expected;
        // The expected gap in pixels between the work area's bottom and the screen's bottom.
        int offset;
    } cases[] = {
        {"bar at the bottom", screen, QRect(0, 0, 1024, 728), {262, 80}, QRect(762, 648, 262, 80), 40},
        {"bar on the left", screen, QRect(60, 0, 964, 768), {262, 80}, QRect(762, 688, 262, 80), 0},
        {"bar at the top", screen, QRect(0, 30, 1024, 738), {262, 80}, QRect(762, 688, 262, 80), 0},
        {"no work area known", screen, QRect(), {262, 80}, QRect(762, 688, 262, 80), 0},
        {"taller than the screen is cut to it", screen, QRect(0, 0, 1024, 728), {262, 5000},
         QRect(762, 0, 262, 768), 40},
        {"second screen to the right", QRect(1024, 0, 800, 600), QRect(1024, 0, 800, 570), {262, 80},
         QRect(1562, 490, 262, 80), 30},
        {"empty screen", QRect(), QRect(), {262, 80}, QRect(0, 0, 0, 0), 0},
    };
    // On the second screen the window lands at x = 1024 + 800 - 262 = 1562 and y = 570 - 80 = 490,
    // with an offset of 600 - 570 = 30. A window taller than the screen is cut to 768 and placed
    // at the top.
    for (const auto& c : cases) {
        EXPECT_EQ(popup::taskbarOffset(c.screen, c.work), c.offset) << c.name;
        EXPECT_EQ(popup::restingRect(c.screen, c.work, c.window), c.expected) << c.name;
    }
}

// The top moves in a straight line over the duration: 774 to 648 at 150 of 300 ms gives 774 - 126
// / 2 = 711, and 648 to 770 at 125 of 250 ms gives 648 + 61 = 709.
TEST(PopupGeometry, SlidesAtASteadyPaceWhateverTheDuration) {
    const struct {
        int from, to;
        qint64 elapsed;
        int duration, expected;
    } cases[] = {
        {774, 648, 0, 300, 774},   {774, 648, 150, 300, 711}, {774, 648, 300, 300, 648},
        {774, 648, 999, 300, 648}, {774, 648, -5, 300, 774},  {774, 648, 10, 0, 648},
        {774, 648, 10, -1, 648},   {648, 770, 125, 250, 709},
    };
    // A negative elapsed time stays at the start. A time past the end, or a zero or negative
    // duration, gives the end position at once.
    for (const auto& c : cases)
        EXPECT_EQ(popup::slideTop(c.from, c.to, c.elapsed, c.duration), c.expected)
            << c.from << "->" << c.to << " at " << c.elapsed << "/" << c.duration;
}

// A word wider than the area (a long path) is cut, after a "/" where one is near: nothing is lost past the
// window's edge.
TEST(PopupGeometry, WrapsAtSpacesKeepingBreaksAndCuttingLongWords) {
    // The width is measured in characters here, so each case's width is a count of characters.
    const auto chars = [](const QString& s) { return int(s.size()); }; // one unit a character
    const struct {
        const char* text;
        int width;
        const char* expected;
    } cases[] = {
        {"short", 10, "short"},
        {"the quick brown fox jumps", 10, "the quick\r\nbrown fox\r\njumps"},
        {"one\r\n\r\ntwo three four", 9, "one\r\n\r\ntwo three\r\nfour"},
        {"a supercalifragilistic word", 8, "a\r\nsupercal\r\nifragili\r\nstic\r\nword"},
        {"supercalifragilistic", 8, "supercal\r\nifragili\r\nstic"},
        {"image /home/user/music/disc.cue cannot", 12, "image\r\n/home/user/\r\nmusic/disc.c\r\nue cannot"},
        {"ab cd\r\nef gh ij", 5, "ab cd\r\nef gh\r\nij"},
    };
    // Breaks come out as CRLF, and CRLF pairs already in the text, blank lines included, are kept.
    // In the path case, "/home/user/" (11 characters) is cut after its slash below the width of
    // 12, and the next piece takes the full 12.
    for (const auto& c : cases)
        EXPECT_EQ(popup::wrapText(QString::fromLatin1(c.text), c.width, chars), QString::fromLatin1(c.expected))
            << c.text;
}

// Both setters keep their value between 0 and 60 seconds: 75 reads back as 60 and -3 as 0.
TEST(PopMsgService, ValuesAreClampedAndReset) {
    popMsgClass s;
    const struct {
        int set, read;
    } cases[] = {{75, 60}, {-3, 0}, {60, 60}, {0, 0}, {15, 15}};
    for (const auto& c : cases) {
        s.setShowTime(c.set);
        EXPECT_EQ(s.ShowTime(), c.read) << c.set;
        s.setIdleTimeout(c.set);
        EXPECT_EQ(s.IdleTimeout(), c.read) << c.set;
    }
    // Every field is moved off its default so that the reset below can be seen.
    s.Title = QStringLiteral("T");
    s.Text = QStringLiteral("x");
    s.Icon = 16;
    s.MsgParams = 5;
    s.ResetDefaultValues();
    EXPECT_EQ(s.Title, "Information");
    EXPECT_EQ(s.Text, QString());
    EXPECT_EQ(s.Icon, 64);
    EXPECT_EQ(s.ShowTime(), 10);
    EXPECT_EQ(s.IdleTimeout(), 60);
    EXPECT_FALSE(s.MsgParams.isValid());
}

TEST(PopMsgService, NotificationsSlideInCountDownAndClose) {
    popMsgClass s;
    s.setShowTime(60);
    s.Title.clear(); // shows text $103
    s.Text = QStringLiteral("A long message that the window has to break into several lines, since it does not "
                            "fit on one line of the notification.");
    s.Icon = 48;
    popMsgForm* w = s.PopMessage();
    ASSERT_TRUE(w);
    // An empty title is shown as "Information".
    EXPECT_EQ(w->mTitle, "Information");
    // The text is longer than one line, so the window has had to insert breaks into it.
    EXPECT_TRUE(w->MText.contains(QStringLiteral("\r\n")));
    EXPECT_TRUE(w->hasIcon());
    EXPECT_TRUE(w->sliding());
    EXPECT_EQ(w->countdownMs(), -1); // not before it is in place
    // A click while sliding changes nothing.
    w->GoIdle();
    // GoIdle while sliding leaves the state at Showing.
    EXPECT_EQ(w->state(), popMsgForm::Showing);
    // The spy is made before the wait so the signal cannot be missed.
    QSignalSpy in(w, &popMsgForm::slidIn);
    ASSERT_TRUE(in.wait(5000));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The expected place comes from the same pure function as above, applied to the primary
    // screen's real geometry.
    const QRect resting = popup::restingRect(screen, QGuiApplication::primaryScreen()->availableGeometry(), w->size());
    EXPECT_EQ(w->geometry().topLeft(), resting.topLeft());
    // The show time of 60 seconds becomes a countdown of 60000 ms once the window is in place.
    EXPECT_EQ(w->countdownMs(), 60000);

    // A second notification lies on the first, at the same place.
    s.Icon = 7; // no icon for an unknown value
    s.Text = QStringLiteral("second");
    popMsgForm* second = s.PopMessage();
    EXPECT_FALSE(second->hasIcon());
    ASSERT_TRUE(QSignalSpy(second, &popMsgForm::slidIn).wait(5000));
    // Only x is compared, since both windows rest at the same right edge.
    EXPECT_EQ(second->geometry().topLeft().x(), w->geometry().topLeft().x());
    // The list holds the open windows in the order they were opened.
    EXPECT_EQ(s.openWindows(), (QList<popMsgForm*>{w, second}));

    // A click makes it idle with its idle countdown; a second click does not restart it.
    w->MIdleTimeout = 30;
    w->GoIdle();
    EXPECT_EQ(w->state(), popMsgForm::Idle);
    EXPECT_EQ(w->countdownMs(), 30000);
    w->MIdleTimeout = 5;
    // Setting the field to 5 before a second click shows that the running idle countdown is kept.
    w->GoIdle();
    EXPECT_EQ(w->countdownMs(), 30000);

    // Closed by its button: it slides out and is gone from the list.
    QPointer<popMsgForm> first(w);
    QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("xBut")), Qt::LeftButton);
    // The QPointer goes null once the window object is deleted, after its slide out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(s.openWindows(), QList<popMsgForm*>{second});

    // The end of the service closes the rest.
    QPointer<popMsgForm> other(second);
    s.DestroyAll();
    // DestroyAll deletes the windows before it returns, since this check runs with no waiting.
    EXPECT_TRUE(other.isNull());
    EXPECT_TRUE(s.openWindows().isEmpty());
}

TEST(PopMsgService, ShortShowTimeClosesByItselfAndZeroStays) {
    popMsgClass s;
    // A show time of 1 second lets this window close by itself within the wait below.
    s.setShowTime(1);
    QPointer<popMsgForm> brief(s.PopMessage());
    s.setShowTime(0);
    QPointer<popMsgForm> lasting(s.PopMessage());
    ASSERT_TRUE(QSignalSpy(lasting.data(), &popMsgForm::slidIn).wait(5000));
    // A show time of 0 gives no countdown at all, and the window stays open.
    EXPECT_EQ(lasting->countdownMs(), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return brief.isNull(); }, 10000));
    EXPECT_FALSE(lasting.isNull());
    EXPECT_EQ(s.openWindows().size(), 1);
}

TEST(PopMsgService, ShowPopMessageNeedsTheService) {
    ShowPopMessage(QStringLiteral("nobody listens")); // no service: nothing happens
    // The service is made on the heap because deleting it is part of the test.
    auto* s = new popMsgClass;
    setPopMsgService(s);
    // The title passed to ShowPopMessage replaces whatever the service held.
    s->Title = QStringLiteral("stale");
    // The arguments are the text, icon 64, the title and a show time of 15 seconds, which becomes
    // 15000 ms below.
    ShowPopMessage(QStringLiteral("refresh done"), 64, QStringLiteral("Library"), 15);
    ASSERT_EQ(s->openWindows().size(), 1);
    popMsgForm* w = s->openWindows().first();
    EXPECT_EQ(w->mTitle, "Library");
    EXPECT_EQ(w->MText, "refresh done");
    // The idle time is the service's default of 60.
    EXPECT_EQ(w->MIdleTimeout, 60);
    ASSERT_TRUE(QSignalSpy(w, &popMsgForm::slidIn).wait(5000));
    EXPECT_EQ(w->countdownMs(), 15000);
    QPointer<popMsgForm> open(w);
    delete s; // the service's end closes its notifications
    EXPECT_TRUE(open.isNull());
    // Deleting the service also clears it as the registered one.
    EXPECT_EQ(popMsgService(), nullptr);
    // Once the service is gone, this call finds no service and shows nothing.
    ShowPopMessage(QStringLiteral("after the end"));
}
