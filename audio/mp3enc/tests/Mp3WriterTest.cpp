// The MP3 output writer: files are created anew, counts are checked against the buffer, failures are
// numbered.
#include "audio/mp3enc/Mp3Writer.h"
#include "tests/support/TestHome.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>

using namespace tn;
using namespace tn::audio;

namespace {

// Runs f and returns the number of the AudioError it throws, or 0 if nothing is thrown. Other
// exception types pass through.
int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AudioError& e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(Mp3Writer, WritesWholeBuffersAndRefusesWhatItCannot) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("out.mp3"));
    test::writeFile(path, QByteArray(5000, 'x'));

    cMp3Writer w;
    EXPECT_EQ(w.BufferSize(), 8192);
    // With no file open, even a count inside the 8192-byte buffer fails with 29874.
    EXPECT_EQ(errorOf([&] { w.WriteBufferToFile(1); }), 29874);
    w.setBufferSize(16);
    w.setFileName(path);
    EXPECT_EQ(QFileInfo(path).size(), 0); // truncated
    std::memcpy(w.BufferPointer(), "0123456789abcdef", 16);
    struct Case {
        qint32 count;
        int error;
    } cases[] = {{16, 0}, {0, 0}, {17, 29873}, {4, 0}, {-1, 29873}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The inner check runs only if nothing is thrown, so refused counts are judged by their
        // error number alone.
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(w.WriteBufferToFile(c.count), c.count); }), c.error);
    }
    std::memcpy(w.BufferPointer(), "AB", 2);
    w.RewriteStart(2);
    w.WriteBufferToFile(1);
    w.CloseFile();
    // "AB" overwrites the first two bytes, then one byte from the buffer's start, 'A', is
    // appended, for 21 bytes in all.
    EXPECT_EQ(test::readFile(path), QByteArray("AB23456789abcdef0123A"));
    EXPECT_EQ(errorOf([&] { w.WriteBufferToFile(1); }), 29874);
}

TEST(Mp3Writer, OpenAndWriteFailuresAreNumbered) {
    test::TempHome home;
    struct Case {
        QString path;
        int error;
    } cases[] = {
        {QString(), 29872},
        {home.file(QStringLiteral("missing/folder/x.mp3")), 29872},
    };
    for (const Case& c : cases) {
        cMp3Writer w;
        try {
            w.setFileName(c.path);
            ADD_FAILURE();
        } catch (const AudioError& e) {
            EXPECT_EQ(e.number(), c.error);
            EXPECT_EQ(e.source(), QStringLiteral("OVAFW.OpenFile"));
        }
        EXPECT_EQ(w.FileName(), c.path);
    }
    // On Linux, /dev/full opens normally but fails every write for lack of space.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        cMp3Writer w;
        w.setFileName(QStringLiteral("/dev/full"));
        // Buffered bytes meet the full disk at the latest when the file is closed.
        EXPECT_EQ(errorOf([&] {
                      w.WriteBufferToFile(100);
                      w.CloseFile();
                  }),
                  29875);
    }
}
