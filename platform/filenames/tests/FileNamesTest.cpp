// File names as bytes through QString and back.
#include "platform/filenames/FileNames.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using tn::filenames::decodeName;
using tn::filenames::encodeName;

TEST(FileNames, EveryByteStringComesBackUnchanged) {
    const QByteArray cases[] = {
        "plain.mp3",
        "caf\xc3\xa9.mp3",               // valid UTF-8
        "caf\xe9.mp3",                   // Latin-1
        "\xff\xfe\x80",                  // no text at all
        "\xc3",                          // a sequence cut short at the end
        "\xc0\xaf",                      // overlong "/"
        "\xed\xa0\x80",                  // an encoded surrogate
        "\xf4\x90\x80\x80",              // past U+10FFFF
        "\xf0\x9f\x8e\xb5 \xe9\xf0\x9f", // a valid 4-byte sequence beside broken ones
        "",
    };
    for (const QByteArray& bytes : cases) {
        const QString name = decodeName(bytes);
        EXPECT_EQ(encodeName(name), bytes) << bytes.toHex().constData();
    }
    // Valid text is the text itself; a Latin-1 byte is one character.
    EXPECT_EQ(decodeName("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(decodeName("caf\xe9").size(), 4);
    // A pair whose second half falls in the escape range stays a pair.
    const QString pair = QString::fromUtf8("\xf0\x9f\x92\x80"); // U+1F480: D83D DC80
    ASSERT_EQ(pair.size(), 2);
    EXPECT_EQ(encodeName(pair), QByteArray("\xf0\x9f\x92\x80"));
}

TEST(FileNames, ALatin1NameOpensTheFileItNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.path()) + "/Caf\xe9 del Mar.mp3";
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString held = decodeName(path);
    EXPECT_EQ(::access(encodeName(held).constData(), F_OK), 0);
    // Qt's own conversion loses the byte.
    EXPECT_NE(::access(QFile::encodeName(held).constData(), F_OK), 0);
}
