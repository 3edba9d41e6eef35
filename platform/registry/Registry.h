#pragma once
// The settings store that stands in for the Windows registry: one SQLite file per hive in the config folder.
// Keys form a tree below each hive's root; key and value names compare without regard to case and keep the
// case they were created with. Every call is one short transaction (or joins this thread's WriteBatch), so
// several programs can share a hive at once.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tn::reg {

enum class Hive { CurrentUser = 0, LocalMachine = 1, Users = 2, ClassesRoot = 3 };

// Value types with the numbers the Windows design gives them.
enum class ValueType : int { None = 0, String = 1, ExpandString = 2, Binary = 3, Dword = 4, MultiString = 7 };

struct Value {
    ValueType type = ValueType::None;
    QByteArray data; // strings are UTF-8, without a terminating NUL unless the writer stored one

    static Value string(const QString& text, ValueType type = ValueType::String);
    static Value dword(quint32 number);
    static Value binary(const QByteArray& bytes);
};

enum class Status {
    Ok,
    NotFound, // the key (or, for value calls, the value) does not exist
    Invalid,  // a name that cannot be a key or value name, or an operation on a hive's root that is refused
    Failed,   // the hive could not be opened, read or written (busy past the time-out, read-only, I/O error)
};

// Longest key name (one level) and value name accepted.
constexpr int maxKeyNameLength = 255;
constexpr int maxValueNameLength = 16383;

// The database's own words for the last call on this thread that returned Failed ("" before any failure).
QString lastError();

// The file that holds a hive. The current user's is readable by that user only (mode 0600). Key and value names never become parts of file paths.
QString hiveFile(Hive hive);
// Whether this user can write the hive (its folder, and its file when there is one).
bool writable(Hive hive);

// Key paths are relative to the hive's root with "\" between levels; empty levels are skipped, so "" and "\"
// name the root itself. The empty value name is the key's default value.

Status keyExists(Hive hive, const QString& path);
// Creates every missing level of the path, the new ones with `classText`; `created` tells whether the last
// level was new. Ok also when the key already existed.
Status createKey(Hive hive, const QString& path, const QString& classText, bool* created = nullptr);
Status keyClass(Hive hive, const QString& path, QString* classText);
// Names of the direct subkeys, ordered without regard to case.
Status subKeys(Hive hive, const QString& path, QStringList* names);
Status valueNames(Hive hive, const QString& path, QStringList* names);
// Deletes the key with all its subkeys and values in one transaction; the root cannot be deleted (Invalid).
Status deleteKeyTree(Hive hive, const QString& path);

// NotFound when the key or the value is missing.
Status readValue(Hive hive, const QString& path, const QString& name, Value* value);
// Never creates the key: NotFound when it is missing. A value of the same name is replaced, keeping its case.
Status writeValue(Hive hive, const QString& path, const QString& name, const Value& value);
// In one transaction: keeps the stored value when `keep` accepts it, else stores `value` (creating the key
// path); `stored` gets what the key holds afterwards. Programs starting together thus agree on one value.
Status keepOrWriteValue(Hive hive, const QString& path, const QString& name,
                        const std::function<bool(const Value&)>& keep, const Value& value, Value* stored);
// NotFound when the key or the value was not there.
Status deleteValue(Hive hive, const QString& path, const QString& name);

// Gathers this thread's calls on one hive into a single write transaction while it lives, so saving many
// values costs one synchronous commit instead of one each. Each call still succeeds or fails alone (it runs
// in its own savepoint), and reads on this thread see the values written before them. Where the write lock
// cannot be taken (a read-only store, a hive busy past the time-out), calls run one by one as without it.
// Batches on the same hive nest; the outermost one commits. Other programs wait on the hive meanwhile, so a
// batch holds no slow work.
class WriteBatch {
public:
    explicit WriteBatch(Hive hive);
    // Commits what is still open.
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Ends the batch. False when the commit failed: every change made in the batch is then lost (lastError()
    // tells why). True for a batch that never took the lock, whose calls committed on their own.
    bool commit();

private:
    void* connection_ = nullptr; // the hive's connection while this batch is open
};

} // namespace tn::reg
