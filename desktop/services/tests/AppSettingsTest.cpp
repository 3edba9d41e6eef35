// The desktop settings table against a fresh settings store: defaults written on first start, corrections
// applied in memory and written back by the next save, failures reported, and the encoder mapping.
#include "desktop/services/AppSettings.h"

#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wmaenc/WMAEncoder.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Testing.h"
#include "platform/vbrt/NumberFormat.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tn::desktop;

namespace {

// The root key that every setting path is stored under.
const QString kProduct = QStringLiteral("Software\\Ovadel\\Tunaro");

// The stored text, read without storing anything; "<missing>" when there is none.
QString stored(const QString& path, bool machineWide = false) {
    // Splits "Encoder\\Mp3\\Bitrate" into the key for "Encoder\\Mp3" under kProduct and the value
    // "Bitrate". A path without a backslash, such as "LCID", has cut -1, so it names a value of
    // kProduct itself.
    const qsizetype cut = path.lastIndexOf(u'\\');
    const QString key = cut < 0 ? kProduct : kProduct + u'\\' + path.left(cut);
    tn::reg::Value v;
    if (tn::reg::readValue(machineWide ? tn::reg::Hive::LocalMachine : tn::reg::Hive::CurrentUser, key,
                           path.mid(cut + 1), &v) != tn::reg::Status::Ok)
        return QStringLiteral("<missing>");
    // Every setting is expected to be stored as a string value.
    EXPECT_EQ(v.type, tn::reg::ValueType::String) << path.toStdString();
    return QString::fromUtf8(v.data);
}

// Makes the store refuse writes while it lives. The destructor lifts this even when an assertion
// ends the scope early.
struct ReadOnlyGuard {
    ReadOnlyGuard() { tn::reg::testing::setReadOnly(true); }
    ~ReadOnlyGuard() { tn::reg::testing::setReadOnly(false); }
};

} // namespace

// A fresh home gives an empty store, so the load must write each default and also replace values
// already in the object.
TEST(AppSettings, FirstStartStoresEveryDefault) {
    tn::test::TempHome home;
    AppSettings s;
    s.ShowLogo = false; // a value the load must replace
    LoadAppSettings(s);
    const std::pair<const char*, const char*> expected[] = {
        {"MainWindow\\ShowToolBar", "1"},     {"MainWindow\\Width", "10500"},
        {"MainWindow\\Height", "7500"},       {"MainWindow\\WindowState", "0"},
        {"List\\Columns\\C01Width", "1400"},  {"List\\Columns\\C02Width", "600"},
        {"List\\Columns\\C07Width", "800"},   {"List\\Columns\\C12Width", "1400"},
        {"List\\Columns\\C01Show", "1"},      {"List\\Columns\\C02Show", "0"},
        {"List\\Columns\\C09Show", "1"},      {"List\\Columns\\C12Show", "0"},
        {"List\\ShowLogo", "1"},              {"Tree\\ShowFilters", "1"},
        {"Tree\\ShowRatings", "1"},           {"Tree\\ShowVFolders", "1"},
        {"Tree\\Width", "3600"},              {"PlayOptions\\MPVisible", "0"},
        {"PlayOptions\\MPDefaultPlayer", "1"}, {"PlayOptions\\WinampMenu", "1"},
        {"Encoder\\Mp3\\Bitrate", "128"},     {"Encoder\\Mp3\\BitrateMode", "0"},
        {"Encoder\\Mp3\\ChannelMode", "1"},   {"Encoder\\Mp3\\VBRQuality", "2"},
        {"Encoder\\Wma\\Bitrate", "128"},     {"Encoder\\Wma\\BitrateMode", "0"},
        {"Encoder\\Wma\\VBRQuality", "3"},    {"WMsg\\LibRefreshResults", "1"},
        {"WMsg\\NewAudioCD", "1"},            {"Misc\\CheckForUpdates", "1"},
        {"Misc\\ShowLoadWindow", "1"},
    };
    // Each default is stored in its text form, column widths and flags included.
    for (const auto& [path, text] : expected)
        EXPECT_EQ(stored(QString::fromLatin1(path)), QString::fromLatin1(text)) << path;
    // DefragDatabaseOnLoad is written machine-wide only, and the WMA encoder gets no stored
    // channel mode.
    EXPECT_EQ(stored(QStringLiteral("Misc\\DefragDatabaseOnLoad"), true), "1");
    EXPECT_EQ(stored(QStringLiteral("Misc\\DefragDatabaseOnLoad")), "<missing>");
    EXPECT_EQ(stored(QStringLiteral("Encoder\\Wma\\ChannelMode")), "<missing>");

    // A default-constructed AppSettings gives the values to compare against.
    const AppSettings defaults;
    EXPECT_TRUE(s.ShowLogo);
    EXPECT_EQ(s.MainWidth, defaults.MainWidth);
    for (int c = 1; c <= 12; ++c) {
        EXPECT_EQ(s.ListColumns[c].Width, defaults.ListColumns[c].Width) << c;
        EXPECT_EQ(s.ListColumns[c].Show, defaults.ListColumns[c].Show) << c;
    }
    EXPECT_EQ(s.EncoderSettings[OF_MP3].Bitrate, 128);
    EXPECT_EQ(s.EncoderSettings[OF_MP3].ChannelMode, 1);
    EXPECT_EQ(s.EncoderSettings[OF_WMA].VBRQuality, 3);
    EXPECT_TRUE(s.DefragDatabaseOnLoad);
    EXPECT_TRUE(s.ShowLibrarySection);
}

// One stored text (or several): what the load makes of it, what stays stored until the save, and what the
// save writes.
struct Correction {
    const char* name;
    // Texts written before the load. There are several when a correction depends on another
    // setting, as the WMA rate does on its mode.
    std::vector<std::pair<const char*, const char*>> storedTexts;
    // Applied to the object after the first load, and again to a second object loaded after the
    // save.
    std::function<bool(const AppSettings&)> check;
    const char* path;       // the value to follow
    const char* afterLoad;  // its stored text after the load
    const char* afterSave;  // and after the save
};

// Each case runs in its own fresh home. The stored text stays as written until SaveAppSettings
// writes the corrected value, and a second load must then give the same result in memory.
TEST(AppSettings, CorrectionsApplyInMemoryAndReachTheStoreOnSave) {
    // A WMsg flag is on only for exactly "1", and a Misc flag is off only for exactly "0". Numbers
    // accept blanks and group separators and round half to even, and values beyond 32 bits fall
    // back to the default. Only an empty stored text is replaced by the load itself, so its
    // afterLoad is already "1".
    const Correction cases[] = {
        {"state 1 is maximized", {{"MainWindow\\WindowState", "1"}},
         [](const AppSettings& s) { return s.MainWindowState == 2; }, "MainWindow\\WindowState", "1", "2"},
        {"state -7 is maximized", {{"MainWindow\\WindowState", "-7"}},
         [](const AppSettings& s) { return s.MainWindowState == 2; }, "MainWindow\\WindowState", "-7", "2"},
        {"mp3 rate off the list", {{"Encoder\\Mp3\\Bitrate", "112"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_MP3].Bitrate == 128; }, "Encoder\\Mp3\\Bitrate",
         "112", "128"},
        {"mp3 mode out of range", {{"Encoder\\Mp3\\BitrateMode", "2"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_MP3].BitrateMode == 0; },
         "Encoder\\Mp3\\BitrateMode", "2", "0"},
        {"channel mode out of range", {{"Encoder\\Mp3\\ChannelMode", "4"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_MP3].ChannelMode == 1; },
         "Encoder\\Mp3\\ChannelMode", "4", "1"},
        {"mp3 quality out of range", {{"Encoder\\Mp3\\VBRQuality", "10"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_MP3].VBRQuality == 2; },
         "Encoder\\Mp3\\VBRQuality", "10", "2"},
        {"wma quality-based rate without vbr", {{"Encoder\\Wma\\Bitrate", "0"}, {"Encoder\\Wma\\BitrateMode", "0"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_WMA].Bitrate == 128; }, "Encoder\\Wma\\Bitrate",
         "0", "128"},
        {"wma quality-based rate with vbr", {{"Encoder\\Wma\\Bitrate", "0"}, {"Encoder\\Wma\\BitrateMode", "1"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_WMA].Bitrate == 0; }, "Encoder\\Wma\\Bitrate", "0",
         "0"},
        {"wma vbr above 192", {{"Encoder\\Wma\\Bitrate", "256"}, {"Encoder\\Wma\\BitrateMode", "1"}},
         [](const AppSettings& s) {
             // A variable WMA rate above 192 is capped at 192, which maps to preset 14 as in the
             // encoder table further down.
             return s.EncoderSettings[OF_WMA].Bitrate == 192 && WmaPresetFor(s.EncoderSettings[OF_WMA]) == 14;
         },
         "Encoder\\Wma\\Bitrate", "256", "192"},
        {"wma mode 3 keeps 0 and becomes cbr", {{"Encoder\\Wma\\Bitrate", "0"}, {"Encoder\\Wma\\BitrateMode", "3"}},
         [](const AppSettings& s) {
             // Mode 3 is out of range and becomes 0, a constant rate. Rate 0 is not taken in that
             // mode and becomes 128.
             return s.EncoderSettings[OF_WMA].Bitrate == 128 && s.EncoderSettings[OF_WMA].BitrateMode == 0;
         },
         "Encoder\\Wma\\BitrateMode", "3", "0"},
        {"wma quality out of range", {{"Encoder\\Wma\\VBRQuality", "5"}},
         [](const AppSettings& s) { return s.EncoderSettings[OF_WMA].VBRQuality == 3; },
         "Encoder\\Wma\\VBRQuality", "5", "3"},
        {"WMsg flag needs exactly 1", {{"WMsg\\NewAudioCD", "yes"}},
         [](const AppSettings& s) { return !s.MsgNewAudioCD; }, "WMsg\\NewAudioCD", "yes", "0"},
        {"WMsg flag 01 is off", {{"WMsg\\LibRefreshResults", "01"}},
         [](const AppSettings& s) { return !s.MsgLibRefreshResults; }, "WMsg\\LibRefreshResults", "01", "0"},
        {"Misc flag off only for exactly 0", {{"Misc\\ShowLoadWindow", "no"}},
         [](const AppSettings& s) { return s.ShowLoadWindow; }, "Misc\\ShowLoadWindow", "no", "1"},
        {"Misc flag 0 is off", {{"Misc\\CheckForUpdates", "0"}},
         [](const AppSettings& s) { return !s.CheckForUpdates; }, "Misc\\CheckForUpdates", "0", "0"},
        {"not a number keeps its text until the save", {{"Tree\\Width", "abc"}},
         [](const AppSettings& s) { return s.TreeWidth == 3600; }, "Tree\\Width", "abc", "3600"},
        {"grouped number with blanks", {{"Tree\\Width", " 4,200 "}},
         [](const AppSettings& s) { return s.TreeWidth == 4200; }, "Tree\\Width", " 4,200 ", "4200"},
        {"half rounds to even", {{"MainWindow\\Height", "7500.5"}},
         [](const AppSettings& s) { return s.MainHeight == 7500; }, "MainWindow\\Height", "7500.5", "7500"},
        {"beyond 32 bits gives the default", {{"MainWindow\\Width", "99999999999"}},
         [](const AppSettings& s) { return s.MainWidth == 10500; }, "MainWindow\\Width", "99999999999", "10500"},
        {"stored empty text is replaced on read", {{"List\\ShowLogo", ""}},
         [](const AppSettings& s) { return s.ShowLogo; }, "List\\ShowLogo", "1", "1"},
        {"any non-zero shows a column", {{"List\\Columns\\C02Show", "-2"}},
         [](const AppSettings& s) { return s.ListColumns[2].Show; }, "List\\Columns\\C02Show", "-2", "1"},
        {"zero hides the toolbar", {{"MainWindow\\ShowToolBar", "0"}},
         [](const AppSettings& s) { return !s.ShowToolBar; }, "MainWindow\\ShowToolBar", "0", "0"},
    };
    for (const Correction& c : cases) {
        SCOPED_TRACE(c.name);
        tn::test::TempHome home;
        for (const auto& [path, text] : c.storedTexts)
            ASSERT_TRUE(WriteAppSetting(QString::fromLatin1(path), QString::fromLatin1(text)));
        AppSettings s;
        LoadAppSettings(s);
        EXPECT_TRUE(c.check(s));
        // The load corrects only memory: the stored text is unchanged until the save.
        EXPECT_EQ(stored(QString::fromLatin1(c.path)), QString::fromLatin1(c.afterLoad));
        EXPECT_TRUE(SaveAppSettings(s));
        EXPECT_EQ(stored(QString::fromLatin1(c.path)), QString::fromLatin1(c.afterSave));
        // A second start reads what was saved and changes nothing more.
        AppSettings again;
        LoadAppSettings(again);
        EXPECT_TRUE(c.check(again));
    }
}

// Sets a user number format with "," as the decimal separator and "." as the group separator.
// Guard resets it even when the test ends early.
TEST(AppSettings, NumbersReadInTheUsersFormat) {
    struct Guard {
        ~Guard() { tn::vb::NumberFormat::resetUser(); }
    } guard;
    tn::vb::NumberFormat german;
    german.decimalSeparator = QLatin1Char(',');
    german.groupSeparator = QLatin1Char('.');
    tn::vb::NumberFormat::setUser(german);
    // Under that format "1.500" is 1500 and "2,5" is 2.5. Text that is not a number, an empty text
    // or an empty variant gives the default 99. Non-string variants convert directly, true to 1,
    // and "&H10" reads as hexadecimal 16.
    const struct {
        QVariant value;
        double expected;
    } cases[] = {
        {QStringLiteral("1.500"), 1500}, {QStringLiteral("2,5"), 2.5},   {QStringLiteral(" -3 "), -3},
        {QStringLiteral("x1"), 99},      {QStringLiteral(""), 99},       {QVariant(), 99},
        {QVariant(42), 42},              {QVariant(true), 1},            {QStringLiteral("&H10"), 16},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NumOrDefault(c.value, 99), c.expected) << c.value.toString().toStdString();
    // After the reset the default format applies, with "," grouping and "." as the decimal point.
    tn::vb::NumberFormat::resetUser();
    EXPECT_DOUBLE_EQ(NumOrDefault(QStringLiteral("1,500.25"), 0), 1500.25);
}

TEST(AppSettings, ReadAndWriteOneSetting) {
    tn::test::TempHome home;
    // Empty default: nothing stored, nothing written.
    EXPECT_EQ(ReadAppSetting(QStringLiteral("Misc\\LastUpdateCheck"), QString()), QString());
    EXPECT_EQ(stored(QStringLiteral("Misc\\LastUpdateCheck")), "<missing>");
    // A default is stored and returned; a stored value wins over it.
    EXPECT_EQ(ReadAppSetting(QStringLiteral("Misc\\LastDBDefrag"), QStringLiteral("1800-01-01")), "1800-01-01");
    EXPECT_EQ(stored(QStringLiteral("Misc\\LastDBDefrag")), "1800-01-01");
    EXPECT_TRUE(WriteAppSetting(QStringLiteral("Misc\\LastDBDefrag"), QStringLiteral("2024-05-01 10:00:00")));
    EXPECT_EQ(ReadAppSetting(QStringLiteral("Misc\\LastDBDefrag"), QStringLiteral("x")), "2024-05-01 10:00:00");
    // A path without a section names a value of the product key itself; deep paths make their keys.
    EXPECT_TRUE(WriteAppSetting(QStringLiteral("LCID"), QStringLiteral("1031")));
    EXPECT_EQ(stored(QStringLiteral("LCID")), "1031");
    // The third argument writes machine-wide, and the check reads the machine-wide store.
    EXPECT_TRUE(WriteAppSetting(QStringLiteral("CD-Rip\\Deep\\Er\\Value"), QStringLiteral("v"), true));
    EXPECT_EQ(stored(QStringLiteral("CD-Rip\\Deep\\Er\\Value"), true), "v");
}

// With the store read-only, both a single write and the full save fail, and the save reports
// MainWindow\\ShowToolBar in `failed`.
TEST(AppSettings, AFailedWriteIsReportedNotShownAsSaved) {
    tn::test::TempHome home;
    AppSettings s;
    LoadAppSettings(s);
    s.TreeWidth = 5000;
    {
        ReadOnlyGuard readOnly;
        EXPECT_FALSE(WriteAppSetting(QStringLiteral("Tree\\Width"), QStringLiteral("5000")));
        QString failed;
        EXPECT_FALSE(SaveAppSettings(s, &failed));
        EXPECT_EQ(failed, "MainWindow\\ShowToolBar");
        // A read with a default still answers the default, though it cannot be stored.
        EXPECT_EQ(ReadAppSetting(QStringLiteral("Misc\\Other"), QStringLiteral("d")), "d");
    }
    // Nothing reached the store while it was read-only, so the default from the load remains. A
    // save after the guard writes the new width.
    EXPECT_EQ(stored(QStringLiteral("Tree\\Width")), "3600");
    EXPECT_TRUE(SaveAppSettings(s));
    EXPECT_EQ(stored(QStringLiteral("Tree\\Width")), "5000");
}

// The stored menu choice is kept apart from whether the menu shows. With no player found the menu
// is off, but the stored choice of 1 is saved unchanged.
TEST(AppSettings, PlayerMenuChoiceSurvivesAMissingPlayer) {
    tn::test::TempHome home;
    // A path under the home that does not exist, so the player lookup fails.
    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), home.file("no-such-player")));
    AppSettings s;
    LoadAppSettings(s);
    EXPECT_TRUE(s.WinampMenuChoice);
    EXPECT_FALSE(s.WinampMenu); // no player: no menu
    ASSERT_TRUE(SaveAppSettings(s));
    EXPECT_EQ(stored(QStringLiteral("PlayOptions\\WinampMenu")), "1");

    // Once the player is there, the kept choice shows the menu.
    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), QStringLiteral("/bin/true")));
    LoadAppSettings(s);
    EXPECT_TRUE(s.WinampMenu);
    // A choice of off is stored too and keeps the menu off.
    s.WinampMenuChoice = false;
    ASSERT_TRUE(SaveAppSettings(s));
    LoadAppSettings(s);
    EXPECT_FALSE(s.WinampMenu);
    EXPECT_EQ(stored(QStringLiteral("PlayOptions\\WinampMenu")), "0");
}

// The four values of EncoderSetting are used as mode, bitrate, channel mode and VBR quality, in
// that order.
TEST(AppSettings, EncoderSettingsSetTheEncoders) {
    AppSettings s;
    s.EncoderSettings[OF_MP3] = EncoderSetting{1, 128, 3, 4};
    tn::audio::ovMP3LameEncoder mp3;
    ApplyEncoderSetup(EncoderSetupFor(s, OF_MP3), &mp3);
    // Variable mode selects the default-quality preset and takes its quality from the setting.
    EXPECT_EQ(mp3.EncPreset(), tn::audio::QP_DEFAULTS);
    EXPECT_TRUE(mp3.VBRMode());
    EXPECT_EQ(mp3.VBRQuality(), 4);
    EXPECT_EQ(mp3.OutputChannelMode(), 3);
    // Back to a constant rate on the same encoder: the variable mode is switched off.
    s.EncoderSettings[OF_MP3] = EncoderSetting{0, 192, 0, 4};
    ApplyEncoderSetup(EncoderSetupFor(s, OF_MP3), &mp3);
    // A constant rate selects the manual-bitrate preset and clears the variable mode on the same
    // encoder object.
    EXPECT_EQ(mp3.EncPreset(), tn::audio::QP_CBR_ManualBitRate);
    EXPECT_FALSE(mp3.VBRMode());
    EXPECT_EQ(mp3.Bitrate(), 192);
    EXPECT_EQ(mp3.SampleRate(), 44100);
    EXPECT_EQ(mp3.OutputChannelMode(), 0);

    // Variable mode gives preset 15 at rate 0 with quality 0, 19 with quality 4, and 9 to 14 for
    // rates 48 to 192. Constant mode gives 1 to 8 for rates 48 to 320, and rate 0 falls to 128's
    // preset 4.
    const struct {
        qint32 mode, rate, quality, preset;
    } wmaCases[] = {
        {1, 0, 0, 15}, {1, 0, 4, 19},  {1, 48, 0, 9},  {1, 64, 0, 10}, {1, 96, 0, 11}, {1, 128, 0, 12},
        {1, 160, 0, 13}, {1, 192, 0, 14}, {0, 48, 0, 1}, {0, 64, 0, 2}, {0, 96, 0, 3}, {0, 128, 0, 4},
        {0, 160, 0, 5}, {0, 192, 0, 6}, {0, 256, 0, 7}, {0, 320, 0, 8}, {0, 0, 0, 4},
    };
    for (const auto& c : wmaCases) {
        s.EncoderSettings[OF_WMA] = EncoderSetting{c.mode, c.rate, 0, c.quality};
        tn::audio::ovWMAEncoder wma;
        ApplyEncoderSetup(EncoderSetupFor(s, OF_WMA), &wma);
        EXPECT_EQ(wma.EncPreset(), c.preset) << c.mode << " " << c.rate << " " << c.quality;
    }
    QObject other; // left alone, no crash
    ApplyEncoderSetup(EncoderSetupFor(s, OF_MP3), &other);
    // A null encoder is accepted as well.
    ApplyEncoderSetup(EncoderSetupFor(s, OF_WMA), nullptr);
}
