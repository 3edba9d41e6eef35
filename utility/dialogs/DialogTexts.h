#pragma once
// Numbers of the language texts the dialog windows fill in themselves (list entries).
namespace tn::dialogs {

constexpr int kTextSupportedImages = 9121;
constexpr int kTextAllFiles = 9122;
constexpr int kTextRgbMixer = 9131;
constexpr int kTextSpectrum = 9132;
constexpr int kTextWebSafe = 9133;
constexpr int kTextValues = 9134;

} // namespace tn::dialogs
