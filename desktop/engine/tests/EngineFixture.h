#pragma once
// What the desktop's engine tests share: a Python stand-in for the engine, and a real tnrindex on a library
// in the test's home with a generated music folder, started through our own services backend.
#include "desktop/engine/IndexEngineForm.h"
#include "desktop/engine/tests/EngineGuard.h"
#include "desktop/engine/tests/MusicFolder.h"
#include "indexer/engine/EngineProgram.h"
#include "indexer/protocol/ControlProtocol.h"
#include "medialib/folders/WatchedFolders.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/db/tests/SqliteCli.h"
#include "platform/process/Process.h"
#include "platform/services/Services.h"
#include "platform/wait/Wait.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tn::desktop::test {

// A program that answers lines on its standard output ("port N" first).
class LinePeer {
public:
    LinePeer(const QString& script, const QStringList& args) {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine())
                lines_ << QString::fromUtf8(proc_.readLine()).trimmed();
        });
        proc_.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{tn::test::sourceDir() + QStringLiteral("/desktop/engine/tests/") + script} +
                        args);
        EXPECT_TRUE(proc_.waitForStarted(20000));
        EXPECT_TRUE(wait::waitUntil(
            [this] { return !lines_.isEmpty() || proc_.state() == QProcess::NotRunning; }, 30000));
        port_ = quint16(lines_.value(0).section(u' ', 1).toUInt());
        EXPECT_GT(port_, 0) << "the peer did not start";
    }
    ~LinePeer() {
        proc_.kill();
        proc_.waitForFinished(10000);
    }
    quint16 port() const { return port_; }
    // The lines after the port line.
    QStringList lines() const { return lines_.mid(1); }
    bool waitForLine(const QString& line, int ms = 20000) {
        return wait::waitUntil([&] { return lines().contains(line); }, ms);
    }

private:
    QProcess proc_;
    QStringList lines_;
    quint16 port_ = 0;
};

inline QString home() {
    return QString::fromLocal8Bit(qgetenv("TUNARO_HOME"));
}

inline QString enginePath() {
    return tn::test::binaryDir() + QStringLiteral("/bin/tnrindex");
}

inline QString library() {
    return medialib::libraryDatabasePath();
}

inline void makeLibrary() {
    QDir().mkpath(QFileInfo(library()).absolutePath());
    ASSERT_TRUE(QFile::copy(tn::test::binaryDir() + QStringLiteral("/share/tunaro/data.blk"), library()));
    QFile(library()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

inline void watch(const QString& folder) {
    medialib::LibraryConnection& lib = medialib::LibraryConnection::current();
    ASSERT_TRUE(lib.open(library()));
    medialib::WatchedFolders watched;
    ASSERT_TRUE(watched.add(folder));
    lib.close();
}

inline QString sql(const QString& statement) {
    return tn::test::sqliteOut(library(), statement).trimmed();
}

// Engines of tests side by side never meet: each home's engine takes a port of the system's choosing.
inline void usePrivatePort() {
    shared::WriteAppSetting(QString::fromLatin1(indexer::kPortSetting), QStringLiteral("0"), true);
}


// The events of a client, in order, as text.
struct EventLog {
    explicit EventLog(IndexEngineForm& engine) {
        QObject::connect(&engine, &IndexEngineForm::IndexStateChanged, [this](qint16 s, const QString& key) {
            events << QStringLiteral("state %1 %2").arg(s).arg(key).trimmed();
        });
        QObject::connect(&engine, &IndexEngineForm::IndexProgressChanged,
                         [this](qint16 p) { events << QStringLiteral("progress %1").arg(p); });
        QObject::connect(&engine, &IndexEngineForm::IndexCompleted,
                         [this](qint32 s, qint32 a, qint32 u, qint32 r) {
                             events << QStringLiteral("report %1 %2 %3 %4").arg(s).arg(a).arg(u).arg(r);
                         });
        QObject::connect(&engine, &IndexEngineForm::LinkLost, [this] { events << QStringLiteral("lost"); });
    }
    QStringList starting(const QString& prefix) const { return events.filter(prefix); }
    bool waitFor(const QString& prefix, qsizetype count = 1, int ms = 120000) {
        return wait::waitUntil([&] { return starting(prefix).size() >= count; }, ms);
    }
    QStringList events;
};

} // namespace tn::desktop::test
