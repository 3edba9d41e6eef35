#pragma once
// A library for the engine's tests: the built template copied to the data folder of the test's home, a music
// folder with generated WAV files, folder dates set by the stock touch, and the stock sqlite3 to look.
#include "indexer/protocol/ControlProtocol.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/db/tests/SqliteCli.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tn::indexer::test {

inline QString home() {
    return QString::fromLocal8Bit(qgetenv("TUNARO_HOME"));
}

inline QString library() {
    return medialib::libraryDatabasePath();
}

inline void makeLibrary() {
    QDir().mkpath(QFileInfo(library()).absolutePath());
    const QString blank = tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk");
    QFile::remove(library());
    ASSERT_TRUE(QFile::copy(blank, library())) << qPrintable(blank);
    QFile(library()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

inline void watch(const QString& folder) {
    medialib::LibraryConnection& lib = medialib::LibraryConnection::current();
    ASSERT_TRUE(lib.open(library()));
    medialib::WatchedFolders watched;
    ASSERT_TRUE(watched.add(folder));
    lib.close();
}

// Small WAV files (a tenth of a second of a tone each) at the given paths below `root`.
inline void makeWavs(const QString& root, const QStringList& relativePaths) {
    QStringList paths;
    for (const QString& p : relativePaths)
        paths << root + u'/' + p;
    tn::test::python(QStringLiteral(R"PY(
import math, os, struct, sys, wave
for i, p in enumerate(sys.argv[1:]):
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with wave.open(p, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin((j + i) / 5))) for j in range(800)))
)PY"),
                     paths);
}

// `touch -d` with a local date text; -h so a link's own date is never the one set.
inline void touchDate(const QString& path, const QString& date) {
    QProcess p;
    p.start(QStringLiteral("touch"), {QStringLiteral("-d"), date, path});
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// The engine's connection may still be closing (its last close checkpoints the journal): wait for it.
inline QString sql(const QString& statement) {
    return tn::test::sqliteOut(library(), statement, {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000")});
}

// A port of the system's choosing, so engines of tests running side by side never meet.
inline void usePrivatePort() {
    shared::WriteAppSetting(QString::fromLatin1(kPortSetting), QStringLiteral("0"), true);
}

// The data folder's engine lock, held as the engine program holds it, for an engine run inside the test:
// clients trust the port it publishes only while the lock is held.
class HeldEngineLock {
public:
    HeldEngineLock() {
        bool busy = false;
        QString why;
        fd_ = takeEngineLock(&busy, &why);
        EXPECT_GE(fd_, 0) << why.toStdString();
    }
    ~HeldEngineLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldEngineLock(const HeldEngineLock&) = delete;
    HeldEngineLock& operator=(const HeldEngineLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace tn::indexer::test
