#pragma once
// The desktop's settings: the table of values it keeps under Software\Ovadel\Tunaro, loaded at start with
// their defaults and corrections, saved back whole, and the encoder settings mapped onto the encoders.
#include <QString>
#include <QVariant>

#include <array>
#include <optional>

class QObject;

namespace tn::desktop {

struct ListColumnSetting {
    bool Show = false;
    qint32 Width = 0; // twips
};

enum OUTPUT_FORMAT { OF_MP3 = 0, OF_WMA = 1, OF_WAV = 2 };

struct EncoderSetting {
    qint32 BitrateMode = 0; // 0 constant, 1 variable bit rate
    qint32 Bitrate = 0;     // kbit/s; for WMA 0 means quality-based variable bit rate
    qint32 ChannelMode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    qint32 VBRQuality = 0;  // MP3 0 (best) to 9; WMA 0 to 4
};

// The program-wide settings values. A fresh record holds the defaults of a first start.
struct AppSettings {
    AppSettings();

    bool ShowToolBar = true;
    qint32 MainWidth = 10500;
    qint32 MainHeight = 7500;
    qint32 MainWindowState = 0; // 0 normal, 2 maximized
    // Entries 1 to 12 are the list columns (entry 0 is unused).
    std::array<ListColumnSetting, 13> ListColumns;
    bool ShowLogo = true;
    bool ShowFilters = true;
    bool ShowLibrarySection = true;
    bool ShowRatings = true;
    bool ShowVFolders = true;
    qint32 TreeWidth = 3600;
    bool MPVisible = false;
    bool MPDefaultPlayer = true;
    // Whether the outside player's menu entries show: the user's stored choice, and that choice as in effect
    // (off while the configured player is not installed).
    bool WinampMenuChoice = true;
    bool WinampMenu = true;
    std::array<EncoderSetting, 3> EncoderSettings;
    bool MsgLibRefreshResults = true;
    bool MsgNewAudioCD = true;
    bool CheckForUpdates = true;
    bool ShowLoadWindow = true;
    bool DefragDatabaseOnLoad = true; // local-machine hive
};

// The one settings record of the running program.
AppSettings& appSettings();

// A setting "Section\...\Name" below the product key, in the local machine's hive when machineWide. A
// missing or empty value with a non-empty default is stored with the default, which is returned.
QString ReadAppSetting(const QString& path, const QString& defaultValue, bool machineWide = false);
// Creates the key path and stores the text; false when it could not be stored.
bool WriteAppSetting(const QString& path, const QString& value, bool machineWide = false);

// The one rule for reading a number from a setting, a message or a value of the library: numbers (and
// Booleans) as they are; a text when it reads as a number in the user's number format; nothing else.
std::optional<double> NumberOf(const QVariant& value);
// NumberOf, or the default.
double NumOrDefault(const QVariant& value, double defaultValue);
// NumberOf rounded half to even, when it lies within [low, high].
std::optional<qint64> WholeNumberIn(const QVariant& value, qint64 low, qint64 high);

// Reads every setting of the table, storing the defaults of missing ones, and applies the corrections in
// memory. Runs FindOutsidePlayer when the outside player's menu is chosen.
void LoadAppSettings(AppSettings& settings);
// Writes the table back. False when any value could not be stored (the others are still written); `failed`
// then names the first setting that failed.
bool SaveAppSettings(AppSettings& settings, QString* failed = nullptr);

// What an MP3 or WMA encoder is set to, settled from the encoder settings of its format before a run, so the
// run only hands it to its encoder.
struct EncoderSetup {
    qint32 Preset = 0; // MP3: the LAME preset; WMA: the preset (1 to 19)
    // MP3 only:
    bool VBRMode = false;
    qint32 VBRQuality = 0;
    qint32 Bitrate = 0;    // kbit/s; 0 keeps the encoder's own
    qint32 SampleRate = 0; // Hz; 0 keeps the encoder's own
    qint32 ChannelMode = 0;
};
// The setup of the MP3 or WMA encoder (OUTPUT_FORMAT) from the encoder settings.
EncoderSetup EncoderSetupFor(const AppSettings& settings, qint32 format);
// Sets an MP3 or WMA encoder (tn::audio::ovMP3LameEncoder, ovWMAEncoder) to a setup of its format; any other
// object is left alone.
void ApplyEncoderSetup(const EncoderSetup& setup, QObject* encoder);
// The WMA preset the settings select (1 to 19).
qint32 WmaPresetFor(const EncoderSetting& wma);

} // namespace tn::desktop
