/*
 * Widget tests for the check box, button and gradient frame. QSignalSpy records Click and Resize,
 * QTest drives the mouse and keys, and grab() renders widgets into images for pixel checks. Each
 * WriteProperties bag is read into a fresh control to check a round trip. Colours are compared
 * through tn::color::fromQColor, so expectations use the controls' own integer colour form.
 */
#include "utility/controls/OvButton.h"

#include <QPixmap>
#include "utility/controls/OvCheckBox.h"
#include "utility/controls/OvGradFrame.h"

#include "shared/colors/Colors.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tn::controls;

// Expects setValue to store any non-zero value as 1 and raise no Click. A mouse click or Space
// toggles the value and raises Click with the index, and a disabled box does neither.
TEST(OvCheckBox, ValueIsOneOrZeroAndOnlyTheUserRaisesClick) {
    OvCheckBox box;
    box.setIndex(3);
    box.setText(QStringLiteral("Shuffle"));
    box.resize(120, 24);
    box.show();
    QSignalSpy click(&box, &OvCheckBox::Click);
    // Each case sets a value and reads back the stored one: 2 and -1 both come back as 1, and the
    // repeated 0 checks the return to unchecked.
    struct Case {
        int16_t set, value;
    } cases[] = {{1, 1}, {0, 0}, {2, 1}, {-1, 1}, {0, 0}};
    for (const Case& c : cases) {
        box.setValue(c.set);
        EXPECT_EQ(box.Value(), c.value) << c.set;
    }
    EXPECT_EQ(click.count(), 0);

    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 12));
    ASSERT_EQ(click.count(), 1);
    // Click's first argument is the index set above, 3.
    EXPECT_EQ(click.at(0).at(0).toInt(), 3);
    EXPECT_EQ(box.Value(), 1);
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Space);
    EXPECT_EQ(click.count(), 2);
    EXPECT_EQ(box.Value(), 0);

    // Disabled: the same click leaves both the count and the value unchanged.
    box.setEnabled(false);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, 12));
    EXPECT_EQ(click.count(), 2);
    EXPECT_EQ(box.Value(), 0);
}

TEST(OvCheckBox, SavedTextAndValueRoundTrip) {
    OvCheckBox a;
    a.setText(QStringLiteral("&Repeat"));
    a.setValue(1);
    const PropertyBag bag = a.WriteProperties();
    EXPECT_EQ(bag.read(QStringLiteral("TEXT"), {}).toString(), QStringLiteral("&Repeat"));
    OvCheckBox b;
    QSignalSpy click(&b, &OvCheckBox::Click);
    // Reading a bag that holds value 1 must check the box without raising Click.
    b.ReadProperties(bag);
    EXPECT_EQ(b.text(), QStringLiteral("&Repeat"));
    EXPECT_EQ(b.Value(), 1);
    EXPECT_EQ(click.count(), 0);
}

// Steps are cumulative: clicksAfter is the total count after each step, so the disabled step adds
// nothing.
TEST(OvButton, EnabledButtonsClickWithTheirIndexAndDisabledOnesDoNot) {
    OvButton button;
    button.setCaption(QStringLiteral("&Play"));
    button.setIndex(2);
    button.resize(80, 26);
    button.show();
    QSignalSpy click(&button, &OvButton::Click);
    struct Step {
        bool enabled;
        int clicksAfter;
    } steps[] = {{true, 1}, {false, 1}, {true, 2}};
    for (const Step& s : steps) {
        button.setEnabled(s.enabled);
        EXPECT_EQ(button.isEnabled(), s.enabled);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(40, 13));
        EXPECT_EQ(click.count(), s.clicksAfter);
    }
    EXPECT_EQ(click.at(0).at(0).toInt(), 2);
    // The keyboard clicks a focused button too.
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(click.count(), 3);
}

TEST(OvButton, FaceRunsFromTheFirstColourToTheSecondAndTheOutlineFrames) {
    OvButton button;
    button.setColor1(0xFFFFFF);
    button.setColor2(0x000080);
    button.setOutlineColor(0x00FF00);
    button.resize(60, 40);
    // grab() renders the widget without showing it; (0, 0) and (59, 39) are opposite corners,
    // where the outline must be.
    const QImage img = button.grab().toImage();
    EXPECT_EQ(tn::color::fromQColor(img.pixelColor(0, 0)), 0x00FF00);
    EXPECT_EQ(tn::color::fromQColor(img.pixelColor(59, 39)), 0x00FF00);
    // The second colour has lower red and green than white, so row 1 must exceed row 38 in both;
    // these rows sit just inside the outline rows 0 and 39.
    const QColor top = img.pixelColor(30, 1), bottom = img.pixelColor(30, 38);
    EXPECT_GT(top.red(), bottom.red());
    EXPECT_GT(top.green(), bottom.green());
}

TEST(OvButton, ALowButtonStillShowsItsPictureAndCaption) {
    // 11 pixels high: less than the usual margins around a picture or a line of text.
    struct Case {
        bool picture;
        QString caption;
    } cases[] = {{true, QString()}, {false, QStringLiteral("PL")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        OvButton button;
        // A black flat face means strongly red pixels can come only from the picture or the text,
        // whose colour 0x0000FF must read back with a high red channel.
        button.setColor1(0);
        button.setColor2(0);
        button.setGradientType(OvButton::Flat);
        button.setTextColor(0x0000FF);
        button.setIconAlignment(OvButton::IconTop);
        QFont f = button.font();
        f.setPixelSize(9);
        button.setFont(f);
        if (c.picture) {
            QPixmap pm(9, 9);
            pm.fill(Qt::red);
            button.setPicture(pm);
        }
        button.setCaption(c.caption);
        button.resize(21, 11);
        const QImage img = button.grab().toImage();
        // Counts strongly red pixels inside a one-pixel frame: the 9 x 9 picture has 81 pixels and
        // must show more than 40, a caption more than 3.
        int red = 0;
        for (int y = 1; y < img.height() - 1; ++y)
            for (int x = 1; x < img.width() - 1; ++x)
                red += img.pixelColor(x, y).red() > 128 ? 1 : 0;
        EXPECT_GT(red, c.picture ? 40 : 3);
    }
}

TEST(OvButton, SavedPropertiesRoundTrip) {
    OvButton a;
    a.setColor1(0x010203);
    a.setColor2(0x040506);
    a.setHoverColor(0x070809);
    a.setTextColor(0x0A0B0C);
    a.setOutlineColor(0x0D0E0F);
    a.setCaption(QStringLiteral("Go"));
    a.setIconAlignment(OvButton::IconTop);
    a.setGradientType(OvButton::Horizontal);
    a.setEnabled(false);
    const PropertyBag bag = a.WriteProperties();
    // Only non-default values are written, so each of these lower-case keys must be present.
    for (const char* key : {"c1", "c2", "ptext", "icalign", "gtype"})
        EXPECT_TRUE(bag.values().contains(QString::fromLatin1(key))) << key;
    OvButton b;
    b.ReadProperties(bag);
    EXPECT_EQ(b.Color1(), 0x010203);
    EXPECT_EQ(b.Color2(), 0x040506);
    EXPECT_EQ(b.HoverColor(), 0x070809);
    EXPECT_EQ(b.TextColor(), 0x0A0B0C);
    EXPECT_EQ(b.OutlineColor(), 0x0D0E0F);
    EXPECT_EQ(b.Caption(), QStringLiteral("Go"));
    EXPECT_EQ(b.IconAlignment(), OvButton::IconTop);
    EXPECT_EQ(b.GradientType(), OvButton::Horizontal);
    EXPECT_FALSE(b.isEnabled());
}

// Expects Resize once for a real size change and not again for the same size, and Click for a left
// click inside the frame.
TEST(OvGradFrame, ClickAndResizeEvents) {
    OvGradFrame frame;
    frame.resize(100, 50);
    frame.show();
    QSignalSpy click(&frame, &OvGradFrame::Click);
    QSignalSpy resized(&frame, &OvGradFrame::Resize);
    frame.resize(140, 60);
    EXPECT_EQ(resized.count(), 1);
    frame.resize(140, 60);
    EXPECT_EQ(resized.count(), 1);
    QTest::mouseClick(&frame, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(click.count(), 1);
    frame.setCaption(QStringLiteral("Now playing"));
    EXPECT_EQ(frame.Caption(), QStringLiteral("Now playing"));
}

TEST(OvGradFrame, GradientRunsAlongItsOrientation) {
    struct Case {
        int orient;
        QPoint first, last;
    } cases[] = {{1, {50, 0}, {50, 39}}, {0, {0, 20}, {99, 20}}};
    // Orient 1 samples down column 50 and orient 0 along row 20. The first pixel must be ColorA
    // exactly; the last need only come close to ColorB, whose 0xFF0000 reads back as high blue and
    // low red.
    for (const Case& c : cases) {
        OvGradFrame frame;
        frame.setBorderStyle(0);
        frame.setColorA(0x0000FF);
        frame.setColorB(0xFF0000);
        frame.setOrient(c.orient);
        frame.resize(100, 40);
        const QImage img = frame.grab().toImage();
        EXPECT_EQ(tn::color::fromQColor(img.pixelColor(c.first)), 0x0000FF) << c.orient;
        const QColor end = img.pixelColor(c.last);
        EXPECT_GT(end.blue(), 240) << c.orient;
        EXPECT_LT(end.red(), 15) << c.orient;
    }
}

TEST(OvGradFrame, CaptionBandFollowsItsSizeAndAlignment) {
    struct Case {
        int capW, capH, align;
        QRect expected; // for a 200 x 80 frame, four pixels of padding each side
    } cases[] = {
        {0, 0, OvGradFrame::AlignLeft, {4, 0, 192, 80}},
        {0, 20, OvGradFrame::AlignLeft, {4, 0, 192, 20}},
        {100, 20, OvGradFrame::AlignLeft, {4, 0, 92, 20}},
        {100, 20, OvGradFrame::AlignRight, {104, 0, 92, 20}},
        {100, 20, OvGradFrame::AlignCenter, {54, 0, 92, 20}},
        {500, 500, OvGradFrame::AlignRight, {4, 0, 192, 80}}, // larger than the frame: the frame's size
    };
    // Worked numbers for 200 x 80 with 4 pixels of padding: a zero width takes the full 192, and a
    // zero height the full 80. Width 100 less 8 padding gives 92. Right alignment puts it at 200 -
    // 4 - 92 = 104, and centring at (200 - 92) / 2 = 54.
    for (const Case& c : cases) {
        OvGradFrame frame;
        frame.setCaptionWidth(c.capW);
        frame.setCaptionHeight(c.capH);
        frame.setCaptionAlignment(c.align);
        EXPECT_EQ(frame.captionRect(QSize(200, 80)), c.expected) << c.capW << " " << c.capH << " " << c.align;
    }
}

TEST(OvGradFrame, SavedPropertiesRoundTrip) {
    OvGradFrame a;
    a.setColorA(0x111111);
    a.setColorB(0x222222);
    a.setOrient(0);
    a.setAppearance(1);
    a.setBorderStyle(0);
    a.setBorderColor(0x333333);
    a.setForeColor(0x444444);
    a.setCaption(QStringLiteral("Library"));
    a.setCaptionWidth(90);
    a.setCaptionHeight(18);
    a.setCaptionAlignment(OvGradFrame::AlignCenter);
    a.setCaptionCentered(false);
    a.setEnabled(false);
    a.setXtrVar(7);
    const PropertyBag bag = a.WriteProperties();
    // Every key is expected in the bag, so each value set above, including false for capcentered
    // and enabled, must differ from its default.
    for (const char* key : {"colora", "colorb", "orient", "appear", "bstyle", "bordercolor", "caption", "capw", "caph",
                            "capalign", "capcentered", "enabled", "xtrvar"})
        EXPECT_TRUE(bag.values().contains(QString::fromLatin1(key))) << key;
    OvGradFrame b;
    b.ReadProperties(bag);
    EXPECT_EQ(b.ColorA(), 0x111111);
    EXPECT_EQ(b.ColorB(), 0x222222);
    EXPECT_EQ(b.Orient(), 0);
    EXPECT_EQ(b.Appearance(), 1);
    EXPECT_EQ(b.BorderStyle(), 0);
    EXPECT_EQ(b.BorderColor(), 0x333333);
    EXPECT_EQ(b.ForeColor(), 0x444444);
    EXPECT_EQ(b.Caption(), QStringLiteral("Library"));
    EXPECT_EQ(b.CaptionWidth(), 90);
    EXPECT_EQ(b.CaptionHeight(), 18);
    EXPECT_EQ(b.CaptionAlignment(), OvGradFrame::AlignCenter);
    EXPECT_FALSE(b.CaptionCentered());
    EXPECT_FALSE(b.isEnabled());
    EXPECT_EQ(b.xtrVar(), QVariant(7));
}
