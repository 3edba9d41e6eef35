/*
 * Tests the control protocol's framing, value and port parsing, the stored port and word settings,
 * and the engine lock. FrameSplitter is fed with append() and drained with next() until it returns
 * false, while buffered() reports the bytes of an unfinished frame. The settings tests read back
 * what the protocol functions stored through shared::ReadAppSetting. The lock test holds a
 * client's brief shared lock on another thread while takeEngineLock runs.
 */
#include "indexer/protocol/ControlProtocol.h"

#include "platform/registry/Registry.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "tests/support/TestHome.h"

#include <QFile>

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tn::indexer {
namespace {

// Pads `text` with NULs up to kFrameSize, so the message ends at its first NUL; `text` must be
// shorter than a frame.
QByteArray frame(const char* text) {
    QByteArray f(text);
    f.append(kFrameSize - f.size(), '\0');
    return f;
}

TEST(FrameSplitter, CutsFramesWhateverTheReadsAre) {
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        QStringList messages;
        qsizetype kept;
    };
    // Two whole frames back to back, so slices of it can end inside the first or the second frame.
    const QByteArray two = frame("<[version]") + frame(">[start]");
    // A full frame with no NUL at all, so the whole frame is the message.
    QByteArray noNul(kFrameSize, 'A');
    // The cases take kFrameSize as 1024: 1500 bytes leave 1500 - 1024 = 476 buffered, and the
    // pieces 1 + 600 + 423 make exactly one frame.
    const Case cases[] = {
        {"two frames in one read", {two}, {"<[version]", ">[start]"}, 0},
        {"1500 bytes: one frame, 476 kept", {two.left(1500)}, {"<[version]"}, 476},
        {"exactly one frame", {frame("<[state]")}, {"<[state]"}, 0},
        {"a frame in three pieces", {two.left(1), two.mid(1, 600), two.mid(601, 423)}, {"<[version]"}, 0},
        {"a frame not yet whole", {two.left(1023)}, {}, 1023},
        {"a frame without a NUL is 1024 characters", {noNul}, {QString(kFrameSize, u'A')}, 0},
        {"text after the first NUL is not part of the message", {frame("ab") .replace(3, 2, "zz")}, {"ab"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSplitter s;
        QStringList got;
        QString m;
        for (const QByteArray& read : c.reads) {
            s.append(read);
            // Drained after every read, because one read can complete several frames and next()
            // gives one message per call.
            while (s.next(m))
                got << m;
        }
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(s.buffered(), c.kept);
    }
}

// Each frame arrives as 700 bytes and then the remaining bytes, 1000 times.
TEST(FrameSplitter, KeepsOnlyThePartialFrameOverALongStream) {
    FrameSplitter s;
    QString m;
    int n = 0;
    for (int i = 0; i < 1000; ++i) {
        s.append(frame("<[progress]").left(700));
        while (s.next(m))
            ++n;
        s.append(frame("<[progress]").mid(700));
        while (s.next(m)) {
            ++n;
            EXPECT_EQ(m, "<[progress]");
        }
        // The buffer never reaches a whole frame, so consumed frames are dropped rather than
        // piling up over the stream.
        ASSERT_LT(s.buffered(), kFrameSize);
    }
    EXPECT_EQ(n, 1000);
}

TEST(ControlProtocol, FramesAndValues) {
    EXPECT_EQ(makeFrame(">[start]"), frame(">[start]"));
    // A text of exactly kFrameSize characters still fits, though it has no room for a NUL; one
    // more character gives an empty frame.
    EXPECT_EQ(makeFrame(QString(kFrameSize, u'x')).size(), kFrameSize);
    EXPECT_TRUE(makeFrame(QString(kFrameSize + 1, u'x')).isEmpty());

    const struct {
        const char* text;
        const char* value;
    } values[] = {
        {">[state]=2|$143", "2|$143"},
        {">[report]=fs|0|fa|0|fu|0|fr|0", "fs|0|fa|0|fu|0|fr|0"},
        {">[interval]==5", "=5"},
        {"no equals sign", ""},
        {"ends with=", ""},
    };
    // ValueAfterEq returns the text after the first '=', so a second '=' stays in the value, and a
    // missing or trailing '=' gives "".
    for (const auto& v : values)
        EXPECT_EQ(ValueAfterEq(QString::fromLatin1(v.text)), QString::fromLatin1(v.value)) << v.text;
}

TEST(ControlProtocol, PortTexts) {
    const struct {
        const char* text;
        quint16 port;
    } cases[] = {{"7009", 7009}, {"abc", 7009}, {"70000", 7009}, {"65536", 7009}, {"-5", 7009}, {"", 7009},
                 {"12.5", 7009},  {"0", 0},      {"65535", 65535}, {" 8080 ", 8080}, {"1e3", 7009}};
    // Only a whole decimal from 0 to 65535, with surrounding spaces allowed, is taken; signs,
    // fractions, exponents, overflow and empty text fall back to 7009.
    for (const auto& c : cases)
        EXPECT_EQ(portFromText(QString::fromLatin1(c.text)), c.port) << c.text;
}

TEST(ControlProtocol, ConfiguredPortIsASettingWithADefault) {
    const QString portPath = QString::fromLatin1(kPortSetting);
    // Nothing stored: the default is stored and used.
    EXPECT_EQ(configuredPort(), 7009);
    // The third argument is the flag that the word test below uses for the machine-wide store, so
    // the port is kept there.
    EXPECT_EQ(shared::ReadAppSetting(portPath, QString(), true), "7009");
    shared::WriteAppSetting(portPath, QStringLiteral("abc"), true);
    EXPECT_EQ(configuredPort(), 7009);
    EXPECT_EQ(shared::ReadAppSetting(portPath, QString(), true), "abc"); // the user's text is not overwritten
    // publishedPort is expected to return -1 in this test.
    EXPECT_EQ(publishedPort(), -1);
}

TEST(ControlProtocol, TheWordsAreASecretOfTheUsersOwnSettings) {
    const QString request = requestWord();
    const QString answer = answerWord();
    EXPECT_EQ(request.size(), kWordLength);
    EXPECT_EQ(answer.size(), kWordLength);
    EXPECT_EQ(request, request.toLower());
    EXPECT_NE(request.toLower(), answer.toLower());
    // Made once and kept: every program reads the same words.
    EXPECT_EQ(requestWord(), request);
    EXPECT_EQ(answerWord(), answer);
    // Stored in the current user's hive, which only that user can read; nothing machine-wide.
    EXPECT_EQ(shared::ReadAppSetting(QString::fromLatin1(kRequestWordSetting), QString(), false), request);
    EXPECT_EQ(shared::ReadAppSetting(QString::fromLatin1(kAnswerWordSetting), QString(), false), answer);
    EXPECT_TRUE(shared::ReadAppSetting(QString::fromLatin1(kRequestWordSetting), QString(), true).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(reg::hiveFile(reg::Hive::CurrentUser)).constData(), &st), 0);
    // The current user's hive file is only readable and writable by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another home is another user: other words.
    {
        // A temporary home while it lives, whose store has no words yet, so new ones are made.
        tn::test::TempHome other;
        EXPECT_NE(requestWord(), request);
    }
    // Words that are no secret (an earlier version's built-in ones, or too short) are replaced.
    for (const char* weak : {"tunaro-hail", "", "0123456789abcdef0123456789abcdeZ"}) {
        SCOPED_TRACE(weak);
        // Each value is written in place of the stored word, and requestWord() must make and keep
        // a new word of full length.
        shared::WriteAppSetting(QString::fromLatin1(kRequestWordSetting), QString::fromLatin1(weak), false);
        const QString made = requestWord();
        EXPECT_EQ(made.size(), kWordLength);
        EXPECT_NE(made, QString::fromLatin1(weak));
        EXPECT_EQ(requestWord(), made);
    }
}

// A client that checks for a running engine holds a shared lock for an instant; an engine starting at that
// moment still takes its lock. A lock held for good means a running engine.
TEST(ControlProtocol, AClientsLockCheckNeverTurnsAStartingEngineAway) {
    // The lock is taken on the lock directory itself, opened read-only as a directory.
    QDir().mkpath(engineLockPath());
    const int probe = ::open(QFile::encodeName(engineLockPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    // The probe takes the brief shared lock a checking client would, and the thread drops it after
    // 30 ms.
    ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
    std::thread release([probe] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(probe);
    });
    bool busy = false;
    QString why;
    // takeEngineLock is expected to get past the probe's shared lock and return a descriptor, with
    // `busy` false.
    const int lock = takeEngineLock(&busy, &why);
    // Joined before the checks, so the probe's descriptor is closed by then.
    release.join();
    EXPECT_GE(lock, 0) << why.toStdString();
    EXPECT_FALSE(busy);
    EXPECT_TRUE(engineLockHeld());

    bool secondBusy = false;
    // While `lock` is held, another attempt fails and reports the engine as busy.
    EXPECT_LT(takeEngineLock(&secondBusy, &why), 0);
    EXPECT_TRUE(secondBusy);
    ::close(lock);
}

} // namespace
} // namespace tn::indexer
