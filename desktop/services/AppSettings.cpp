/*
 * Keeps the desktop's settings in one process-wide AppSettings and moves them to and from the
 * settings store. It also turns the encoder choices into setups for the encoders. LoadAppSettings
 * reads each value with a default and then forces the encoder values into allowed sets or ranges.
 * SaveAppSettings writes the same paths back. Per-user values go through a WriteBatch, while the
 * defrag flag is read and written machine-wide, outside any batch. Stored text becomes a number
 * through NumberOf, which accepts the user's own separators. EncoderSetupFor maps the stored
 * choices to a preset and fields, and ApplyEncoderSetup pushes these onto an MP3 or WMA encoder.
 */
#include "desktop/services/AppSettings.h"

#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wmaenc/WMAEncoder.h"
#include "desktop/services/ProgramPaths.h"
#include "platform/registry/Registry.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QStringList>

#include <initializer_list>
#include <optional>

#include <limits>

namespace tn::desktop {

namespace {

// Entry c-1 holds column c's default; kColumnShown below is indexed the same way.
constexpr qint32 kColumnWidths[12] = {1400, 600, 1400, 1200, 1200, 1200, 800, 1200, 1200, 1200, 1400, 1400};
constexpr bool kColumnShown[12] = {true, false, true, true, true, false, false, false, true, false, false, false};

QString columnPath(int column, const char* what) {
    // Column 3 with "Width" gives List\Columns\C03Width, because the number is padded to two
    // digits.
    return QStringLiteral("List\\Columns\\C%1%2").arg(column, 2, 10, QLatin1Char('0')).arg(QLatin1String(what));
}

// A numeric setting: the stored number, or the default when the text is not a number or does not fit.
qint32 readInt(const QString& path, qint32 defaultValue) {
    // The default goes in as text, so a missing entry reads back as the default itself.
    const QString text = ReadAppSetting(path, QString::number(defaultValue), false);
    // A non-integer is rounded half-even first, so "12.5" gives 12. A result outside qint32 falls
    // back to the default.
    return qint32(WholeNumberIn(text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())
                      .value_or(defaultValue));
}

bool readBool(const QString& path, bool defaultValue) {
    const QString text = ReadAppSetting(path, defaultValue ? QStringLiteral("1") : QStringLiteral("0"), false);
    // Any nonzero number counts as true, including "2" or "-1"; text that is not a number gives
    // the default.
    return NumOrDefault(text, defaultValue ? 1 : 0) != 0;
}

// Returns value only if it is listed; for example, an MP3 bitrate of 100 becomes the fallback 128.
qint32 oneOf(qint32 value, std::initializer_list<qint32> allowed, qint32 otherwise) {
    for (qint32 a : allowed)
        if (a == value)
            return value;
    return otherwise;
}

// Both bounds are inclusive.
qint32 inRange(qint32 value, qint32 low, qint32 high, qint32 otherwise) {
    return value >= low && value <= high ? value : otherwise;
}

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// Columns are addressed as 1 to 12, so entry c takes the defaults at c-1.
AppSettings::AppSettings() {
    for (int c = 1; c <= 12; ++c)
        ListColumns[c] = ListColumnSetting{kColumnShown[c - 1], kColumnWidths[c - 1]};
    EncoderSettings[OF_MP3] = EncoderSetting{0, 128, 1, 2};
    EncoderSettings[OF_WMA] = EncoderSetting{0, 128, 0, 3};
}

AppSettings& appSettings() {
    // Created on first use and shared by every caller for the rest of the run.
    static AppSettings settings;
    return settings;
}

QString ReadAppSetting(const QString& path, const QString& defaultValue, bool machineWide) {
    return tn::shared::ReadAppSetting(path, defaultValue, machineWide);
}

bool WriteAppSetting(const QString& path, const QString& value, bool machineWide) {
    return tn::shared::WriteAppSetting(path, value, machineWide);
}

std::optional<double> NumberOf(const QVariant& value) {
    // Numeric and bool variants convert directly, with no text parsing.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return value.toDouble();
    default:
        break;
    }
    if (!value.canConvert<QString>())
        return std::nullopt;
    // The user's grouping and decimal marks become the fixed form the numeric test reads.
    const tn::vb::NumberFormat user = tn::vb::NumberFormat::user();
    QString text = value.toString();
    // Text is rewritten only when the user's marks differ from ',' and '.'. With '.' grouping and
    // ',' decimals, "1.234,5" becomes "1,234.5".
    if (user.groupSeparator != QLatin1Char(',') || user.decimalSeparator != QLatin1Char('.')) {
        QString fixed;
        for (QChar ch : text) {
            if (ch == user.groupSeparator)
                fixed += QLatin1Char(',');
            else if (ch == user.decimalSeparator)
                fixed += QLatin1Char('.');
            else
                fixed += ch;
        }
        text = fixed;
    }
    if (!tn::vb::isNumeric(text))
        return std::nullopt;
    // Grouping commas are dropped before val reads the text, so "1,234.5" yields 1234.5.
    return tn::vb::val(text.remove(QLatin1Char(',')));
}

double NumOrDefault(const QVariant& value, double defaultValue) { return NumberOf(value).value_or(defaultValue); }

std::optional<qint64> WholeNumberIn(const QVariant& value, qint64 low, qint64 high) {
    const std::optional<double> n = NumberOf(value);
    if (!n)
        return std::nullopt;
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = tn::vb::roundHalfEven(*n);
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(r >= double(low) && r <= double(high)))
        return std::nullopt;
    return qint64(r);
}

void LoadAppSettings(AppSettings& s) {
    // The defaults a first start stores go to the store in one commit.
    std::optional<tn::reg::WriteBatch> batch(std::in_place, tn::reg::Hive::CurrentUser);
    s.ShowToolBar = readBool(QStringLiteral("MainWindow\\ShowToolBar"), true);
    s.MainWidth = readInt(QStringLiteral("MainWindow\\Width"), 10500);
    s.MainHeight = readInt(QStringLiteral("MainWindow\\Height"), 7500);
    // Any nonzero stored state loads as 2, and zero stays 0.
    s.MainWindowState = readInt(QStringLiteral("MainWindow\\WindowState"), 0) != 0 ? 2 : 0;
    for (int c = 1; c <= 12; ++c)
        s.ListColumns[c].Width = readInt(columnPath(c, "Width"), kColumnWidths[c - 1]);
    for (int c = 1; c <= 12; ++c)
        s.ListColumns[c].Show = readBool(columnPath(c, "Show"), kColumnShown[c - 1]);
    s.ShowLogo = readBool(QStringLiteral("List\\ShowLogo"), true);
    s.ShowFilters = readBool(QStringLiteral("Tree\\ShowFilters"), true);
    s.ShowRatings = readBool(QStringLiteral("Tree\\ShowRatings"), true);
    s.ShowVFolders = readBool(QStringLiteral("Tree\\ShowVFolders"), true);
    s.TreeWidth = readInt(QStringLiteral("Tree\\Width"), 3600);
    s.MPVisible = readBool(QStringLiteral("PlayOptions\\MPVisible"), false);
    s.MPDefaultPlayer = readBool(QStringLiteral("PlayOptions\\MPDefaultPlayer"), true);
    s.WinampMenuChoice = readBool(QStringLiteral("PlayOptions\\WinampMenu"), true);

    EncoderSetting& mp3 = s.EncoderSettings[OF_MP3];
    // A bitrate outside the listed set falls back to 128.
    mp3.Bitrate = oneOf(readInt(QStringLiteral("Encoder\\Mp3\\Bitrate"), 128), {48, 64, 96, 128, 160, 192, 256, 320},
                        128);
    mp3.BitrateMode = inRange(readInt(QStringLiteral("Encoder\\Mp3\\BitrateMode"), 0), 0, 1, 0);
    mp3.ChannelMode = inRange(readInt(QStringLiteral("Encoder\\Mp3\\ChannelMode"), 1), 0, 3, 1);
    mp3.VBRQuality = inRange(readInt(QStringLiteral("Encoder\\Mp3\\VBRQuality"), 2), 0, 9, 2);

    EncoderSetting& wma = s.EncoderSettings[OF_WMA];
    // Unlike MP3, WMA also accepts 0, which WmaPresetFor turns into a quality-based preset in
    // variable mode.
    qint32 wmaRate = oneOf(readInt(QStringLiteral("Encoder\\Wma\\Bitrate"), 128),
                           {0, 48, 64, 96, 128, 160, 192, 256, 320}, 128);
    const qint32 storedMode = readInt(QStringLiteral("Encoder\\Wma\\BitrateMode"), 0);
    // A rate of 0 is kept only in variable mode (1), and any other mode turns it into 128.
    // Variable mode caps the rate at 192. The raw stored mode is tested, so a stored 5 counts as
    // constant and is clamped to 0 below.
    if (storedMode != 1 && wmaRate == 0)
        wmaRate = 128;
    else if (storedMode == 1 && wmaRate > 192)
        wmaRate = 192;
    wma.Bitrate = wmaRate;
    wma.BitrateMode = inRange(storedMode, 0, 1, 0);
    wma.VBRQuality = inRange(readInt(QStringLiteral("Encoder\\Wma\\VBRQuality"), 3), 0, 4, 3);
    // The WMA channel mode is not read or saved; it is always 0.
    wma.ChannelMode = 0;
    s.EncoderSettings[OF_WAV] = EncoderSetting{};

    const QString one = QStringLiteral("1");
    // The message flags are on only for exactly "1". The two Misc flags below are on for anything
    // but "0".
    s.MsgLibRefreshResults = ReadAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), one, false) == one;
    s.MsgNewAudioCD = ReadAppSetting(QStringLiteral("WMsg\\NewAudioCD"), one, false) == one;
    const QString zero = QStringLiteral("0");
    s.CheckForUpdates = ReadAppSetting(QStringLiteral("Misc\\CheckForUpdates"), one, false) != zero;
    s.ShowLoadWindow = ReadAppSetting(QStringLiteral("Misc\\ShowLoadWindow"), one, false) != zero;
    batch.reset(); // a defaults commit that fails leaves them unstored, as a read-only store does
    // Read machine-wide, after the per-user batch has ended.
    s.DefragDatabaseOnLoad = ReadAppSetting(QStringLiteral("Misc\\DefragDatabaseOnLoad"), one, true) != zero;

    s.ShowLibrarySection = true;
    // The player is looked for only when its menu is wanted.
    s.WinampMenu = s.WinampMenuChoice && FindOutsidePlayer();
}

// Returns true only if every write and the commit succeed. On failure, *failed, if given, holds
// one path.
bool SaveAppSettings(AppSettings& s, QString* failed) {
    bool ok = true;
    // Every value of the user's own settings goes to the store in one commit. Should that commit fail, nothing
    // of it is stored, and the first of those values is the one named.
    tn::reg::WriteBatch batch(tn::reg::Hive::CurrentUser);
    QString firstInBatch;
    // Only the first failure is named, because ok is still true then. firstInBatch remembers the
    // first per-user path that wrote, so it can be named if the commit fails.
    auto write = [&](const QString& path, const QString& value, bool machineWide = false) {
        if (!WriteAppSetting(path, value, machineWide)) {
            if (ok && failed)
                *failed = path;
            ok = false;
        } else if (!machineWide && firstInBatch.isEmpty()) {
            firstInBatch = path;
        }
    };
    // Any nonzero state is stored as 2, and s itself is changed to match.
    if (s.MainWindowState != 0)
        s.MainWindowState = 2;
    write(QStringLiteral("MainWindow\\ShowToolBar"), flag(s.ShowToolBar));
    write(QStringLiteral("MainWindow\\Width"), QString::number(s.MainWidth));
    write(QStringLiteral("MainWindow\\Height"), QString::number(s.MainHeight));
    write(QStringLiteral("MainWindow\\WindowState"), QString::number(s.MainWindowState));
    for (int c = 1; c <= 12; ++c)
        write(columnPath(c, "Width"), QString::number(s.ListColumns[c].Width));
    for (int c = 1; c <= 12; ++c)
        write(columnPath(c, "Show"), flag(s.ListColumns[c].Show));
    write(QStringLiteral("List\\ShowLogo"), flag(s.ShowLogo));
    write(QStringLiteral("Tree\\ShowFilters"), flag(s.ShowFilters));
    write(QStringLiteral("Tree\\ShowRatings"), flag(s.ShowRatings));
    write(QStringLiteral("Tree\\ShowVFolders"), flag(s.ShowVFolders));
    write(QStringLiteral("Tree\\Width"), QString::number(s.TreeWidth));
    write(QStringLiteral("PlayOptions\\MPVisible"), flag(s.MPVisible));
    write(QStringLiteral("PlayOptions\\MPDefaultPlayer"), flag(s.MPDefaultPlayer));
    // The user's choice is kept, also while the player is missing, so it holds once the player is there.
    write(QStringLiteral("PlayOptions\\WinampMenu"), flag(s.WinampMenuChoice));
    const EncoderSetting& mp3 = s.EncoderSettings[OF_MP3];
    write(QStringLiteral("Encoder\\Mp3\\Bitrate"), QString::number(mp3.Bitrate));
    write(QStringLiteral("Encoder\\Mp3\\BitrateMode"), QString::number(mp3.BitrateMode));
    write(QStringLiteral("Encoder\\Mp3\\ChannelMode"), QString::number(mp3.ChannelMode));
    write(QStringLiteral("Encoder\\Mp3\\VBRQuality"), QString::number(mp3.VBRQuality));
    const EncoderSetting& wma = s.EncoderSettings[OF_WMA];
    write(QStringLiteral("Encoder\\Wma\\Bitrate"), QString::number(wma.Bitrate));
    write(QStringLiteral("Encoder\\Wma\\BitrateMode"), QString::number(wma.BitrateMode));
    write(QStringLiteral("Encoder\\Wma\\VBRQuality"), QString::number(wma.VBRQuality));
    write(QStringLiteral("WMsg\\LibRefreshResults"), flag(s.MsgLibRefreshResults));
    write(QStringLiteral("WMsg\\NewAudioCD"), flag(s.MsgNewAudioCD));
    write(QStringLiteral("Misc\\CheckForUpdates"), flag(s.CheckForUpdates));
    write(QStringLiteral("Misc\\ShowLoadWindow"), flag(s.ShowLoadWindow));
    // A failed commit names firstInBatch, unless an earlier write failure is already named.
    if (!batch.commit()) {
        if (ok && failed)
            *failed = firstInBatch;
        ok = false;
    }
    // Written after the commit, machine-wide, so it does not depend on the batch.
    write(QStringLiteral("Misc\\DefragDatabaseOnLoad"), flag(s.DefragDatabaseOnLoad), true);
    return ok;
}

qint32 WmaPresetFor(const EncoderSetting& s) {
    using namespace tn::audio;
    // In variable mode, 0 selects a quality preset, and 256, 320 or any unlisted rate falls to
    // EP_VBR_128.
    if (s.BitrateMode == 1) {
        switch (s.Bitrate) {
        case 0:
            // The quality is clamped to 0..4, with 3 for anything else, and added to EP_VBR_Q25.
            return EP_VBR_Q25 + inRange(s.VBRQuality, 0, 4, 3);
        case 48:
            return EP_VBR_048;
        case 64:
            return EP_VBR_064;
        case 96:
            return EP_VBR_096;
        case 160:
            return EP_VBR_160;
        case 192:
            return EP_VBR_192;
        default:
            return EP_VBR_128;
        }
    }
    switch (s.Bitrate) {
    case 48:
        return EP_CBR_048;
    case 64:
        return EP_CBR_064;
    case 96:
        return EP_CBR_096;
    case 160:
        return EP_CBR_160;
    case 192:
        return EP_CBR_192;
    case 256:
        return EP_CBR_256;
    case 320:
        return EP_CBR_320;
    // Any unlisted rate, 0 included, falls back to EP_CBR_128.
    default:
        return EP_CBR_128;
    }
}

EncoderSetup EncoderSetupFor(const AppSettings& settings, qint32 format) {
    EncoderSetup setup;
    // Every format other than OF_WMA, including WAV, takes the MP3 settings below.
    if (format == OF_WMA) {
        setup.Preset = WmaPresetFor(settings.EncoderSettings[OF_WMA]);
        return setup;
    }
    const EncoderSetting& s = settings.EncoderSettings[OF_MP3];
    setup.ChannelMode = s.ChannelMode;
    // Variable mode uses the default preset plus a quality; constant mode uses a manual bitrate at
    // 44100 Hz. Fields not set keep EncoderSetup's initial values.
    if (s.BitrateMode == 1) {
        setup.Preset = tn::audio::QP_DEFAULTS;
        setup.VBRMode = true;
        setup.VBRQuality = s.VBRQuality;
    } else {
        setup.Preset = tn::audio::QP_CBR_ManualBitRate;
        setup.Bitrate = s.Bitrate;
        setup.SampleRate = 44100;
    }
    return setup;
}

void ApplyEncoderSetup(const EncoderSetup& setup, QObject* encoder) {
    if (auto* mp3 = qobject_cast<tn::audio::ovMP3LameEncoder*>(encoder)) {
        // Every field is set: a switch to a constant rate must not leave the encoder in its variable mode.
        mp3->setEncPreset(setup.Preset);
        mp3->setVBRMode(setup.VBRMode);
        mp3->setVBRQuality(setup.VBRQuality);
        mp3->setBitrate(setup.Bitrate);
        mp3->setSampleRate(setup.SampleRate);
        mp3->setOutputChannelMode(setup.ChannelMode);
    } else if (auto* wma = qobject_cast<tn::audio::ovWMAEncoder*>(encoder)) {
        wma->setEncPreset(setup.Preset);
    }
}

} // namespace tn::desktop
