// The encoder settings dialog offscreen: each page filled from the table, the list and slider rules, and
// what OK and Cancel leave in the table.
#include "desktop/encset/EncSetForm.h"

#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

// When no child of type T carries the object name, the failed expectation names it and the helper
// returns null.
template <class T>
T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Gives the item texts in list order, so comparing against a QStringList checks the order as well
// as the contents.
QStringList entries(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Sets the four fields in the order mode, bitrate, channels, quality; any other EncoderSetting
// field keeps its default.
EncoderSetting setting(int mode, int rate, int channels, int quality) {
    EncoderSetting s;
    s.BitrateMode = mode;
    s.Bitrate = rate;
    s.ChannelMode = channels;
    s.VBRQuality = quality;
    return s;
}

// Uses isHidden rather than isVisible because most of these forms are never shown, and then
// isVisible is false for every child; isHidden reads only the widget's own hidden flag.
bool shown(QWidget* w) {
    return !w->isHidden();
}

} // namespace

TEST(EncSetForm, PagesAreFilledFromTheTable) {
    // The slider columns show two scales: on MP3 the slider runs inverted against the stored
    // quality (quality 2 gives 7 of 9, quality 0 gives 9), while on WMA it equals the quality, 0
    // to 4. In WMA VBR, Bitrate 0 selects the quality entry and shows the slider frame, and a rate
    // such as 160 selects that rate and shows "Kbps". A CBR Bitrate of 0 is not in the list, so
    // the first entry, 320, is selected.
    const struct {
        const char* name;
        int type;
        EncoderSetting s;
        const char* mode;
        const char* value; // the selected bitrate entry; "" for none
        int count;         // entries of the bitrate list
        bool list, kbps, frame, channels;
        int slider, max;
    } cases[] = {
        {"mp3 vbr q2", OF_MP3, setting(1, 0, 1, 2), "VBR", "", 0, false, false, true, true, 7, 9},
        {"mp3 cbr 128 joint", OF_MP3, setting(0, 128, 1, 2), "CBR", "128", 8, true, true, false, true, 7, 9},
        {"mp3 cbr 48 best", OF_MP3, setting(0, 48, 3, 0), "CBR", "48", 8, true, true, false, true, 9, 9},
        {"wma vbr quality 3", OF_WMA, setting(1, 0, 0, 3), "VBR", "Quality based", 7, true, false, true, false, 3, 4},
        {"wma vbr 160", OF_WMA, setting(1, 160, 0, 1), "VBR", "160", 7, true, true, false, false, 1, 4},
        {"wma cbr 320", OF_WMA, setting(0, 320, 0, 4), "CBR", "320", 8, true, true, false, false, 4, 4},
        {"wma cbr 0 takes the first", OF_WMA, setting(0, 0, 0, 0), "CBR", "320", 8, true, true, false, false, 0, 4},
    };
    // Each case gets a fresh table and a fresh form, so no selection carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.EncoderSettings[c.type] = c.s;
        encSetForm f(settings);
        f.setFileType(c.type);
        // The tab index is expected to equal the file-type value itself.
        EXPECT_EQ(child<QTabBar>(f, "TabStrip1")->currentIndex(), c.type);
        EXPECT_EQ(child<QComboBox>(f, "cmbBRMode")->currentText(), QString::fromLatin1(c.mode));
        auto* value = child<QComboBox>(f, "cmbBRValue");
        EXPECT_EQ(value->currentText(), QString::fromLatin1(c.value));
        EXPECT_EQ(value->count(), c.count);
        EXPECT_EQ(shown(value), c.list);
        EXPECT_EQ(shown(child<QLabel>(f, "Label1")), c.kbps);
        EXPECT_EQ(shown(child<QFrame>(f, "vbrFrame")), c.frame);
        EXPECT_EQ(shown(child<QComboBox>(f, "cmbChannelMode")), c.channels);
        EXPECT_EQ(shown(child<QLabel>(f, "Label4")), c.channels);
        auto* slider = child<QSlider>(f, "sVBRQuality");
        EXPECT_EQ(slider->value(), c.slider);
        EXPECT_EQ(slider->maximum(), c.max);
        // Only the MP3 page shows the channel list, and its index is expected to be the stored
        // ChannelMode unchanged.
        if (c.type == OF_MP3) {
            EXPECT_EQ(child<QComboBox>(f, "cmbChannelMode")->currentIndex(), c.s.ChannelMode);
        }
    }
}

TEST(EncSetForm, BitrateListsFollowPageAndMode) {
    AppSettings settings;
    settings.EncoderSettings[OF_WMA] = setting(0, 128, 0, 3);
    encSetForm f(settings);
    f.setFileType(OF_WMA);
    auto* mode = child<QComboBox>(f, "cmbBRMode");
    auto* value = child<QComboBox>(f, "cmbBRValue");
    const QStringList cbr = {"320", "256", "192", "160", "128", "96", "64", "48"};
    EXPECT_EQ(entries(value), cbr);
    EXPECT_EQ(value->currentText(), "128");

    mode->setCurrentIndex(1); // the user picks VBR: the quality entry comes first, 320 and 256 go
    EXPECT_EQ(entries(value), QStringList({"Quality based", "192", "160", "128", "96", "64", "48"}));
    EXPECT_EQ(value->currentIndex(), 0);
    EXPECT_TRUE(shown(child<QFrame>(f, "vbrFrame")));
    EXPECT_FALSE(shown(child<QLabel>(f, "Label1")));
    value->setCurrentIndex(value->findText("128")); // a rate hides the slider and shows "Kbps"
    EXPECT_FALSE(shown(child<QFrame>(f, "vbrFrame")));
    EXPECT_TRUE(shown(child<QLabel>(f, "Label1")));
    value->setCurrentIndex(0);
    EXPECT_TRUE(shown(child<QFrame>(f, "vbrFrame")));

    // The MP3 page: VBR hides the list and "Kbps" and shows the slider; CBR brings the list back, first
    // entry selected.
    child<QTabBar>(f, "TabStrip1")->setCurrentIndex(0);
    // The MP3 entry was never set, so CBR at 128 is what a default AppSettings holds for MP3; the
    // page is refilled from that entry, not from the WMA one.
    EXPECT_EQ(mode->currentText(), "CBR");
    EXPECT_EQ(value->currentText(), "128");
    EXPECT_TRUE(shown(child<QComboBox>(f, "cmbChannelMode")));
    mode->setCurrentIndex(1);
    EXPECT_EQ(value->count(), 0);
    EXPECT_FALSE(shown(value));
    EXPECT_FALSE(shown(child<QLabel>(f, "Label1")));
    EXPECT_TRUE(shown(child<QFrame>(f, "vbrFrame")));
    mode->setCurrentIndex(0);
    EXPECT_EQ(entries(value), cbr);
    // Returning from VBR to CBR does not bring back the stored 128; the list is rebuilt and its
    // first entry, 320, is selected.
    EXPECT_EQ(value->currentText(), "320");
    EXPECT_FALSE(shown(child<QFrame>(f, "vbrFrame")));
}

TEST(EncSetForm, OkStoresThePageAndCancelKeepsTheTable) {
    const struct {
        const char* name;
        int type;
        EncoderSetting before;
        std::function<void(encSetForm&)> edit;
        const char* press;
        EncoderSetting after;
    } cases[] = {
        {"mp3 vbr as loaded", OF_MP3, setting(1, 0, 1, 2), [](encSetForm&) {}, "okBut", setting(1, 0, 1, 2)},
        {"mp3 cbr to 256 mono", OF_MP3, setting(0, 128, 1, 2),
         [](encSetForm& f) {
             // Index 1 of the CBR list is 256, and channel index 3 is stored as ChannelMode 3.
             child<QComboBox>(f, "cmbBRValue")->setCurrentIndex(1);
             child<QComboBox>(f, "cmbChannelMode")->setCurrentIndex(3);
         },
         "okBut", setting(0, 256, 3, 2)},
        {"mp3 cbr to vbr quality 0", OF_MP3, setting(0, 128, 0, 5),
         [](encSetForm& f) {
             // Because the MP3 slider is inverted, slider 9 is stored as quality 0; in VBR the
             // stored Bitrate becomes 0.
             child<QComboBox>(f, "cmbBRMode")->setCurrentIndex(1);
             child<QSlider>(f, "sVBRQuality")->setValue(9);
         },
         "okBut", setting(1, 0, 0, 0)},
        {"wma quality entry", OF_WMA, setting(0, 64, 0, 3),
         [](encSetForm& f) {
             // The quality entry stays selected at index 0, so Bitrate is stored as 0 and slider 4
             // as quality 4. The expected ChannelMode is 1 although 0 was loaded, as in the next
             // case, while the channel list is hidden on this page.
             child<QComboBox>(f, "cmbBRMode")->setCurrentIndex(1);
             child<QSlider>(f, "sVBRQuality")->setValue(4);
         },
         "okBut", setting(1, 0, 1, 4)},
        {"wma vbr 128", OF_WMA, setting(1, 0, 0, 3),
         [](encSetForm& f) {
             auto* v = child<QComboBox>(f, "cmbBRValue");
             // Picking a rate in the VBR list stores that rate with the mode left as VBR; the
             // quality of 3 is stored as loaded.
             v->setCurrentIndex(v->findText("128"));
         },
         "okBut", setting(1, 128, 1, 3)},
        {"cancel after changes", OF_WMA, setting(1, 0, 0, 3),
         [](encSetForm& f) {
             // Both edits are expected to vanish: Cancel writes nothing into the entry.
             child<QComboBox>(f, "cmbBRMode")->setCurrentIndex(0);
             child<QSlider>(f, "sVBRQuality")->setValue(1);
         },
         "cancelBUT", setting(1, 0, 0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.EncoderSettings[c.type] = c.before;
        // A copy taken before the dialog opens, used to prove that the other page's entry is
        // untouched.
        const AppSettings untouched = settings;
        encSetForm f(settings);
        f.setFileType(c.type);
        // The form is shown so that the isHidden check after the click proves the button closed
        // it.
        f.show();
        c.edit(f);
        // The buttons are found by object name, "okBut" or "cancelBUT", as the case table gives
        // them.
        child<QPushButton>(f, c.press)->click();
        EXPECT_TRUE(f.isHidden());
        const EncoderSetting& got = settings.EncoderSettings[c.type];
        EXPECT_EQ(got.BitrateMode, c.after.BitrateMode);
        EXPECT_EQ(got.Bitrate, c.after.Bitrate);
        EXPECT_EQ(got.ChannelMode, c.after.ChannelMode);
        EXPECT_EQ(got.VBRQuality, c.after.VBRQuality);
        // Only the page's own entry ever changes.
        const int other = c.type == OF_MP3 ? OF_WMA : OF_MP3;
        EXPECT_EQ(settings.EncoderSettings[other].Bitrate, untouched.EncoderSettings[other].Bitrate);
        EXPECT_EQ(settings.EncoderSettings[other].VBRQuality, untouched.EncoderSettings[other].VBRQuality);
    }
}

TEST(EncSetForm, SwitchingTabsRefillsFromTheTableAndWavIsIgnored) {
    AppSettings settings;
    settings.EncoderSettings[OF_MP3] = setting(0, 192, 2, 4);
    settings.EncoderSettings[OF_WMA] = setting(1, 0, 0, 2);
    encSetForm f(settings);
    f.setFileType(OF_MP3);
    child<QComboBox>(f, "cmbBRValue")->setCurrentIndex(0); // unconfirmed change: lost on the tab switch
    auto* tabs = child<QTabBar>(f, "TabStrip1");
    tabs->setCurrentIndex(1);
    // The WMA page is filled from its own entry, and its slider is not inverted, so quality 2
    // shows as 2.
    EXPECT_EQ(child<QSlider>(f, "sVBRQuality")->value(), 2);
    tabs->setCurrentIndex(0);
    EXPECT_EQ(child<QComboBox>(f, "cmbBRValue")->currentText(), "192");
    // Stored ChannelMode 2 shows as the entry at index 2 of the channel list.
    EXPECT_EQ(child<QComboBox>(f, "cmbChannelMode")->currentText(), "Dual Channel");

    // Asking for the page that is already selected fills it again.
    child<QComboBox>(f, "cmbBRValue")->setCurrentIndex(0);
    f.setFileType(OF_MP3);
    EXPECT_EQ(child<QComboBox>(f, "cmbBRValue")->currentText(), "192");

    // Neither OF_WAV nor an out-of-range value such as 7 moves the tab away from the MP3 page.
    f.setFileType(OF_WAV);
    EXPECT_EQ(tabs->currentIndex(), 0);
    f.setFileType(7);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST(EncSetForm, LoadedLanguageNamesTheQualityEntry) {
    tn::test::TempHome home;
    tn::lang::clsMUI mui;
    // Loads the language files built next to the test binaries; the temporary home keeps the
    // language state out of the user's own folders.
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    // Stops here if no language was loaded, since every later check compares against a loaded
    // text.
    ASSERT_GT(mui.LCID(), 0);
    // Whatever text 91 of the loaded language is, it must be non-empty for the comparison below to
    // mean anything.
    const QString quality = mui.Text(91);
    ASSERT_FALSE(quality.isEmpty());
    AppSettings settings;
    settings.EncoderSettings[OF_WMA] = setting(1, 0, 0, 3);
    encSetForm f(settings, &mui);
    f.setFileType(OF_WMA);
    // The first entry of the WMA VBR list is expected to be that language text, not a built-in
    // string.
    EXPECT_EQ(child<QComboBox>(f, "cmbBRValue")->itemText(0), quality);
    // The window title is expected to stay the same with a language loaded.
    EXPECT_EQ(f.windowTitle(), "Encoding Settings");
}
