#pragma once
// Numbers of the language texts the transfer windows show.
namespace tn::net {

constexpr int kTextConnecting = 9101;
constexpr int kTextSettingMode = 9102;
constexpr int kTextDownloadingBlind = 9103;
constexpr int kTextDownloading = 9104;
constexpr int kTextCancelDownloadQuestion = 9105;
constexpr int kTextCancelDownloadTitle = 9106;
constexpr int kTextSendingRequest = 9111;
constexpr int kTextIdle = 9112;
constexpr int kTextCanceling = 9113;

} // namespace tn::net
