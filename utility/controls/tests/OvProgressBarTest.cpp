/*
 * Tests OvProgressBar's length rule, value and range clamping, themes, system colours, drawing,
 * resizing, saved properties, design-time announcements and mouse signals. Drawing checks read the
 * retained Image() rather than a screen grab. They use a red bar colour (0x0000FF) against a blue
 * back colour (0xFF0000), so each pixel can be classed by comparing its red and blue channels.
 */
#include "utility/controls/OvProgressBar.h"

#include "shared/colors/Colors.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using namespace tn::controls;

namespace {

// A bar with theme colours but no border drawn inside its surface, shown so that it draws.
std::unique_ptr<OvProgressBar> shownBar(int w, int h, int lightStyle = 0) {
    // Shown first so that later setters draw; theme 2 supplies the colours, and border style 0
    // keeps a flat border out of the surface.
    auto bar = std::make_unique<OvProgressBar>();
    bar->resize(w, h);
    bar->show();
    bar->setTheme(2);
    bar->setBorderStyle(0);
    bar->setLightStyle(lightStyle);
    return bar;
}

int32_t px(const QImage& img, int x, int y) { return tn::color::fromQColor(img.pixelColor(x, y)); }

} // namespace

TEST(OvProgressBar, BarLengthRule) {
    // Worked cases: -5 in -10..10 is 5 of 20, 25%, so 10 of 40 pixels. 0 in the full int32 range
    // is 2147483648 of 4294967295, about 50.0000000116%, a span that does not fit in int32. 7 at
    // the minimum of 7..8 is 0%.
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t value, min, max;
        int extent;
        double percentage;
        int length;
    } cases[] = {
        {0, 0, 100, 200, 0, 0},         {100, 0, 100, 200, 100, 200},  {50, 0, 100, 200, 50, 100},
        {50, 0, 100, 5, 50, 2},          // 2.5 rounds to the even 2
        {50, 0, 100, 7, 50, 4},          // 3.5 rounds to 4
        {1, 0, 1000, 200, 0.1, 0},       // below one pixel: empty bar
        {3, 0, 1000, 200, 0.3, 1},       // 0.6 rounds up to one pixel
        {-5, -10, 10, 40, 25, 10},       {hi, lo, hi, 100, 100, 100},
        {0, lo, hi, 100, 50.0000000116, 50},
        {7, 7, 8, 30, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.min << ".." << c.max << " over " << c.extent);
        const BarLength b = barLength(c.value, c.min, c.max, c.extent);
        EXPECT_NEAR(b.percentage, c.percentage, 1e-6);
        EXPECT_EQ(b.length, c.length);
    }
}

// Steps run on one bar in order, and each row gives the state and the Change count expected after
// it.
TEST(OvProgressBar, RangeAndValueRules) {
    struct Step {
        const char* what;
        int32_t arg;
        int32_t value, min, max;
        int changes; // Change events so far
    } steps[] = {
        {"value", 40, 40, 0, 100, 1},   {"value", 40, 40, 0, 100, 1},   // the same value again: no event
        {"value", -7, 0, 0, 100, 2},    {"value", 900, 100, 0, 100, 3},  {"value", 100, 100, 0, 100, 3},
        {"max", 60, 60, 0, 60, 3},      // pulls the value down without an event
        {"max", 0, 60, 0, 60, 3},       // not above min: ignored
        {"min", 60, 60, 0, 60, 3},      // not below max: ignored
        {"min", 10, 60, 10, 60, 3},     {"value", 20, 20, 10, 60, 4},    {"min", 30, 30, 30, 60, 4},
        {"value", 5, 30, 30, 60, 4},    // clamped to min, which it already is
        {"max", 200, 30, 30, 200, 4},
    };
    OvProgressBar bar;
    QSignalSpy change(&bar, &OvProgressBar::Change);
    // Tracing: -7 clamps to 0 and 900 to 100, both changes. Max 60 pulls 100 down to 60 silently,
    // and min 30 pushes 20 up to 30 silently. Value 5 clamps to 30, already stored, so it raises
    // no event.
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.what << " " << s.arg);
        const std::string w = s.what;
        if (w == "value")
            bar.setValue(s.arg);
        else if (w == "min")
            bar.setMin(s.arg);
        else
            bar.setMax(s.arg);
        EXPECT_EQ(bar.Value(), s.value);
        EXPECT_EQ(bar.Min(), s.min);
        EXPECT_EQ(bar.Max(), s.max);
        EXPECT_EQ(change.count(), s.changes);
    }
}

TEST(OvProgressBar, ThemesSetTheirColoursAndAnyLookChangeMakesTheThemeCustom) {
    // Expected colours (0x00BBGGRR) and look values of themes 1 to 5, indexed by theme minus 1.
    struct Theme {
        int32_t bar, back, light, border, appearance, borderStyle, lightStyle;
    } themes[] = {
        {0x873A00, 0xDED9D8, 0xFFFFFF, 0xC9A08D, 0, 1, 1}, {0x8D918E, 0xEBF2ED, 0xFFFFFF, 0x979F8F, 0, 1, 0},
        {0x00AAFF, 0xC9E9FF, 0xE0FFFF, 0x808080, 0, 1, 0}, {0x0000C0, 0xE0DFD7, 0xFFFFFF, 0x000000, 1, 1, 1},
        {0x509929, 0xF4FFEE, 0xFFFFFF, 0x000000, 1, 1, 0},
    };
    // A fresh bar is expected to report theme 1 with its bar colour.
    OvProgressBar bar;
    EXPECT_EQ(bar.Theme(), 1);
    EXPECT_EQ(bar.BarColor(), 0x873A00);
    for (int t = 1; t <= 5; ++t) {
        SCOPED_TRACE(t);
        bar.setTheme(t);
        const Theme& e = themes[t - 1];
        EXPECT_EQ(bar.Theme(), t);
        EXPECT_EQ(bar.BarColor(), e.bar);
        EXPECT_EQ(bar.BackColor(), e.back);
        EXPECT_EQ(bar.LightColor(), e.light);
        EXPECT_EQ(bar.BorderColor(), e.border);
        EXPECT_EQ(bar.Appearance(), e.appearance);
        EXPECT_EQ(bar.BorderStyle(), e.borderStyle);
        EXPECT_EQ(bar.LightStyle(), e.lightStyle);
    }
    // Each new value differs from theme 3's own, so every call is a real change; the bar is reset
    // to theme 3 before each call, and each one must leave theme 0.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"bar colour", [&] { bar.setBarColor(0x112233); }},   {"back colour", [&] { bar.setBackColor(0x112233); }},
        {"light colour", [&] { bar.setLightColor(0x112233); }}, {"border colour", [&] { bar.setBorderColor(1); }},
        {"appearance", [&] { bar.setAppearance(1); }},         {"border style", [&] { bar.setBorderStyle(0); }},
        {"light style", [&] { bar.setLightStyle(1); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        bar.setTheme(3);
        change();
        EXPECT_EQ(bar.Theme(), 0);
    }
    // Value and range changes keep the theme; so does an unknown theme number, which changes no colour.
    bar.setTheme(4);
    bar.setValue(30);
    bar.setMax(80);
    EXPECT_EQ(bar.Theme(), 4);
    // Theme 9 is stored as given, but the colours stay those of theme 4.
    bar.setTheme(9);
    EXPECT_EQ(bar.Theme(), 9);
    EXPECT_EQ(bar.BarColor(), 0x0000C0);
}

TEST(OvProgressBar, SystemColoursAreTranslatedBeforeDrawing) {
    auto bar = shownBar(40, 10);
    // 0x80000005 is negative as int32 and so names a system colour. The getter returns it
    // unchanged, while the drawn back (value 0) must hold translateColor's result. The light
    // colour gets the same value, so the sampled pixel matches either way.
    bar->setBackColor(int32_t(0x80000005u)); // window background
    bar->setLightColor(int32_t(0x80000005u));
    EXPECT_EQ(bar->BackColor(), int32_t(0x80000005u));
    const int32_t expected = tn::color::translateColor(int32_t(0x80000005u));
    EXPECT_EQ(px(bar->Image(), 20, 5), expected);
}

TEST(OvProgressBar, HorizontalBarCoversItsLengthFromTheLeft) {
    for (int lightStyle : {0, 1}) {
        auto bar = shownBar(200, 20, lightStyle);
        bar->setBarColor(0x0000FF);
        bar->setBackColor(0xFF0000);
        // For each value, the bar columns in bottom row 19 must number barLength's pixels (25
        // gives 50 of 200), and a back column may appear only at or beyond that length. Over
        // 0..100, Percentage equals the value.
        for (int32_t v : {0, 1, 25, 50, 99, 100}) {
            SCOPED_TRACE(testing::Message() << "light style " << lightStyle << " value " << v);
            bar->setValue(v);
            const QImage img = bar->Image();
            ASSERT_EQ(img.size(), QSize(200, 20));
            const int expected = barLength(v, 0, 100, 200).length;
            EXPECT_FLOAT_EQ(bar->Percentage(), float(v));
            // The last rows keep the plain bar (red) or back (blue) colour or come close to it.
            const int y = 19;
            int barColumns = 0;
            for (int x = 0; x < 200; ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > c.blue())
                    ++barColumns;
                else
                    ASSERT_GE(x, expected) << "back colour inside the bar at x " << x;
            }
            EXPECT_EQ(barColumns, expected);
        }
    }
}

// Orientation 1 swaps 120 x 16 into 16 x 120 and fills from the bottom. 25% of 120 is 30 rows, so
// rows 90 to 119 in column 15 must be bar colour and the rows above back colour.
TEST(OvProgressBar, OrientationSwapsTheSidesAndFillsFromTheBottom) {
    auto bar = shownBar(120, 16);
    bar->setBarColor(0x0000FF);
    bar->setBackColor(0xFF0000);
    bar->setValue(25);
    bar->setOrientation(1);
    EXPECT_EQ(bar->size(), QSize(16, 120));
    const QImage img = bar->Image();
    ASSERT_EQ(img.size(), QSize(16, 120));
    const int expected = barLength(25, 0, 100, 120).length;
    for (int y = 0; y < 120; ++y) {
        const QColor c = img.pixelColor(15, y);
        EXPECT_EQ(c.red() > c.blue(), y >= 120 - expected) << "row " << y;
    }
    // Setting the same orientation again does not swap back.
    bar->setOrientation(1);
    EXPECT_EQ(bar->size(), QSize(16, 120));
}

// With appearance 0, border style 1 draws the border on the outer pixels of the 50 x 12 surface
// but not at its centre. Adding appearance 1 moves to a 3D edge outside the surface, shrinking it
// by 2 pixels a side to 46 x 8, with no border colour at (0, 0).
TEST(OvProgressBar, FlatBorderIsDrawnOnePixelInsideAndA3DEdgeShrinksTheSurface) {
    auto bar = shownBar(50, 12);
    bar->setBorderColor(0x00FF00);
    bar->setBorderStyle(1);
    QImage img = bar->Image();
    for (auto [x, y] : {std::pair{0, 0}, {49, 0}, {0, 11}, {49, 11}, {25, 0}, {25, 11}, {0, 6}, {49, 6}})
        EXPECT_EQ(px(img, x, y), 0x00FF00) << x << "," << y;
    EXPECT_NE(px(img, 25, 6), 0x00FF00);
    bar->setAppearance(1);
    img = bar->Image();
    EXPECT_EQ(img.size(), QSize(46, 8));
    EXPECT_NE(px(img, 0, 0), 0x00FF00);
}

TEST(OvProgressBar, TooSmallGrowsBackToFourPixels) {
    struct Case {
        QSize asked, got;
    } cases[] = {{{1, 1}, {4, 4}}, {{2, 30}, {4, 30}}, {{30, 3}, {30, 4}}, {{4, 4}, {4, 4}}};
    // A width or height below 4 is raised to 4 and the other side is kept, so 2 x 30 becomes 4 x
    // 30.
    for (const Case& c : cases) {
        OvProgressBar bar;
        bar.show();
        bar.resize(c.asked);
        EXPECT_EQ(bar.size(), c.got);
    }
}

TEST(OvProgressBar, SavedPropertiesRoundTripInLowerCaseWithoutDefaults) {
    OvProgressBar a;
    a.setTheme(0);
    a.setBarColor(0xBBAD9C);    // the default: not written
    a.setBackColor(0x123456);
    a.setLightColor(int32_t(0x8000000Fu));
    a.setBorderColor(0x010203);
    a.setOrientation(1);        // the default: not written
    a.setLightStyle(1);
    a.setAppearance(1);
    a.setBorderStyle(1);
    // Max is raised before min and value are set: with the default max of 100, value 321 would be
    // clamped to 100.
    a.setMax(500);
    a.setMin(-20);
    a.setValue(321);
    a.setXtrVar(QStringLiteral("tag"));
    const PropertyBag bag = a.WriteProperties();
    QStringList keys = bag.keys();
    keys.sort();
    // Ten keys in sorted order; the bar colour and orientation hold their defaults and are left
    // out.
    EXPECT_EQ(keys, (QStringList{"backcolor", "bordercolor", "lightcolor", "lstyle", "maxv", "minv", "uappear",
                                 "uborder", "vl", "xtrvar"}));

    // Keys are matched without regard to case on reading.
    QVariantMap mixed;
    for (auto it = bag.values().begin(); it != bag.values().end(); ++it)
        mixed.insert(it.key().toUpper(), it.value());
    OvProgressBar b;
    QSignalSpy announced(&b, &OvProgressBar::PropertyChanged);
    // Upper-cased keys test case-insensitive reading, and user mode true applies everything
    // without any PropertyChanged.
    b.ReadProperties(PropertyBag(mixed), true);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(b.Theme(), 0);
    EXPECT_EQ(b.BarColor(), 0xBBAD9C);
    EXPECT_EQ(b.BackColor(), 0x123456);
    EXPECT_EQ(b.LightColor(), int32_t(0x8000000Fu));
    EXPECT_EQ(b.BorderColor(), 0x010203);
    EXPECT_EQ(b.Orientation(), 1);
    EXPECT_EQ(b.LightStyle(), 1);
    EXPECT_EQ(b.Appearance(), 1);
    EXPECT_EQ(b.BorderStyle(), 1);
    EXPECT_EQ(b.Min(), -20);
    EXPECT_EQ(b.Max(), 500);
    EXPECT_EQ(b.Value(), 321);
    EXPECT_EQ(b.xtrVar(), QVariant(QStringLiteral("tag")));

    // An empty bag gives the saved defaults (orientation 1 among them).
    OvProgressBar c;
    c.ReadProperties(PropertyBag(), true);
    EXPECT_EQ(c.BarColor(), 0xBBAD9C);
    EXPECT_EQ(c.BackColor(), 0xFFFFFF);
    EXPECT_EQ(c.Orientation(), 1);
    EXPECT_EQ(c.Max(), 100);
}

// A fresh bar counts as design time and announces each change under its key string, spelt as each
// setter passes it. After ReadProperties with user mode true, the same change announces nothing,
// and an unchanged value announces nothing in either mode.
TEST(OvProgressBar, ChangesAreAnnouncedOnlyAtDesignTime) {
    struct Case {
        std::function<void(OvProgressBar&)> set;
        QStringList keys;
    } cases[] = {
        {[](OvProgressBar& b) { b.setValue(5); }, {"vl"}},
        {[](OvProgressBar& b) { b.setMax(50); }, {"maxv"}},
        {[](OvProgressBar& b) { b.setMin(2); }, {"minv"}},
        {[](OvProgressBar& b) { b.setTheme(2); }, {"thm"}},
        {[](OvProgressBar& b) { b.setBarColor(1); }, {"BarColor"}},
        {[](OvProgressBar& b) { b.setAppearance(1); }, {"uappear"}},
        {[](OvProgressBar& b) { b.setLightStyle(1); }, {"lstyle"}},
        {[](OvProgressBar& b) { b.setOrientation(1); }, {"orient"}},
        {[](OvProgressBar& b) { b.setXtrVar(3); }, {"xtrVar"}},
        {[](OvProgressBar& b) { b.setValue(0); }, {}}, // unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.join(QLatin1Char(',')).toStdString());
        OvProgressBar design;
        QSignalSpy spy(&design, &OvProgressBar::PropertyChanged);
        c.set(design);
        QStringList got;
        for (const auto& args : spy)
            got << args.at(0).toString();
        EXPECT_EQ(got, c.keys);

        OvProgressBar running;
        running.ReadProperties(PropertyBag(), true);
        QSignalSpy quiet(&running, &OvProgressBar::PropertyChanged);
        c.set(running);
        EXPECT_EQ(quiet.count(), 0);
    }
}

// A left click raises Click, a double click raises DblClick, and a right click adds no Click.
TEST(OvProgressBar, ClicksAndDoubleClicks) {
    auto bar = shownBar(60, 10);
    QSignalSpy click(bar.get(), &OvProgressBar::Click);
    QSignalSpy dbl(bar.get(), &OvProgressBar::DblClick);
    QTest::mouseClick(bar.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(click.count(), 1);
    QTest::mouseDClick(bar.get(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dbl.count(), 1);
    QTest::mouseClick(bar.get(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(click.count(), 1);
}
