#pragma once
// The indexing engine's control link: 1024-byte frames over TCP on 127.0.0.1, an identification exchange,
// commands, answers and broadcasts. Shared by the engine and every client of it.
#include <QByteArray>
#include <QString>

namespace tn::indexer {

inline constexpr int kFrameSize = 1024;
inline constexpr int kMaxClients = 11;
inline constexpr quint16 kDefaultPort = 7009;
inline constexpr const char* kEngineServiceName = "Tunaro Indexing Engine";

// Settings (local machine, under the product key).
inline constexpr const char* kPortSetting = "IndexingEngine\\ServicePort";
// The port the running engine listens on when it is not the configured one; empty while none is published.
inline constexpr const char* kRunningPortSetting = "IndexingEngine\\RunningPort";
inline constexpr const char* kLastScanSetting = "IndexingEngine\\LastScan";
// The identification words: a secret of the user's own settings (the current user's hive, readable by that
// user alone), so no other local user can drive or stop the engine.
inline constexpr const char* kRequestWordSetting = "IndexingEngine\\RequestWord";
inline constexpr const char* kAnswerWordSetting = "IndexingEngine\\AnswerWord";
inline constexpr int kWordLength = 32;

// Broadcast before the report of a run that could not store its work (database locked, disk full): the
// reason follows the "=". The report then counts only what was stored.
inline constexpr const char* kFailedMessage = ">[failed]=";

// The identification words, made from a cryptographic random source the first time any program asks and
// kept from then on; a stored word that is not such a secret (an old built-in default) is replaced. The
// request word is matched in lower case, so it is made in lower case.
QString requestWord();
QString answerWord();

// The frame of a message: its text in ASCII followed by NULs up to 1024 bytes. Empty for a text that does
// not fit, which is no message of the link.
QByteArray makeFrame(const QString& text);

// Cuts received bytes into messages: every 1024 bytes are one frame, whose message is its text before the
// first NUL. Holds at most one partial frame.
class FrameSplitter {
public:
    void append(const QByteArray& bytes) { buffer_.append(bytes); }
    // The next whole frame's message; false while no whole frame is buffered.
    bool next(QString& message);
    qsizetype buffered() const { return buffer_.size() - offset_; }
    void clear() {
        buffer_.clear();
        offset_ = 0;
    }

private:
    QByteArray buffer_;
    qsizetype offset_ = 0;
};

// A port text that is not a whole number from 0 to 65535 gives 7009.
quint16 portFromText(const QString& text);
// The user's configured port (IndexingEngine\ServicePort, "7009" stored when missing or empty).
quint16 configuredPort();
// The port a running engine published, or -1 when none is. Only a client that has seen the engine's lock
// held should trust it: an engine that was killed leaves its port behind.
int publishedPort();

// One engine per data folder: the running engine holds a lock on the data folder itself (a lock file could
// be deleted under it). The folder it locks:
QString engineLockPath();
// Takes the lock for this process: a descriptor to keep open while the engine runs; -1 with `busy` set when
// another engine holds it, -1 with `error` set when the folder cannot be locked.
int takeEngineLock(bool* busy, QString* error);
// Another process holds the lock: an engine runs on this data folder.
bool engineLockHeld();

// The text after the first "="; empty when there is none.
QString ValueAfterEq(const QString& text);

} // namespace tn::indexer
