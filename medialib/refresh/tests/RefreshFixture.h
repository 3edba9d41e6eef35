/*
 * Builds folder trees of generated audio files inside the home that OpenLibrary provides, so
 * refresh tests can run on real files. On construction AudioTree makes one short tone with sox:
 * 0.3 s, 440 Hz sine, 22050 Hz, mono, 16-bit. Its makers copy that tone as WAV, encode it to MP3
 * with lame or to WMA with ffmpeg, or write raw bytes, each at a path relative to root. watch adds
 * the MMFOLDERS rows a refresh walks, and rows reads FILES back relative to the tree. Every
 * external program goes through tool.
 */
#pragma once
// Folder trees of generated audio files in a test's TUNARO_HOME, with the library open on them.
#include "medialib/folders/tests/FoldersFixture.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tn::test {

// Runs a tool of the test machine; fails the current test when it does not succeed.
inline void tool(const QString& program, const QStringList& args) {
    // A fatal assertion here returns only from tool, not from the calling test; the test then
    // carries on after the failure is recorded. The program has 60 seconds to finish.
    QProcess p;
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(60000)) << qPrintable(program);
    // The failure message names the program, its arguments and what it wrote to stderr.
    ASSERT_EQ(p.exitCode(), 0) << qPrintable(program) << " " << qPrintable(args.join(u' ')) << ": "
                               << p.readAllStandardError().constData();
}

// An empty field is left out of the lame command line.
struct Tags {
    QString title, artist, album, year, track, genre;
};

struct AudioTree : OpenLibrary {
    // Generated sources are kept under gen, apart from the trees the tests watch below root.
    QString work = home.file(QStringLiteral("gen"));
    QString tone = work + QStringLiteral("/tone.wav");

    AudioTree() {
        QDir().mkpath(work);
        tool(QStringLiteral("sox"),
             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), tone, QStringLiteral("synth"),
              QStringLiteral("0.3"), QStringLiteral("sine"), QStringLiteral("440")});
    }
    // An empty rel gives root followed by a slash.
    QString path(const QString& rel) const { return root + u'/' + rel; }
    // Parent folders are made first. QFile::copy does not overwrite, so an existing file fails
    // only a non-fatal check, and the path is returned anyway.
    QString wav(const QString& rel) {
        QDir().mkpath(QFileInfo(path(rel)).path());
        EXPECT_TRUE(QFile::copy(tone, path(rel)));
        return path(rel);
    }
    QString mp3(const QString& rel, const Tags& t = {}) {
        QDir().mkpath(QFileInfo(path(rel)).path());
        // The MP3 is encoded at 32 kbit/s. An ID3v2 tag is forced only when a title is given.
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32")};
        const std::pair<const char*, QString> fields[] = {{"--tt", t.title}, {"--ta", t.artist},
                                                          {"--tl", t.album}, {"--ty", t.year},
                                                          {"--tn", t.track}, {"--tg", t.genre}};
        for (const auto& [flag, value] : fields)
            if (!value.isEmpty())
                args << QString::fromLatin1(flag) << value;
        if (!t.title.isEmpty())
            args << QStringLiteral("--add-id3v2");
        args << tone << path(rel);
        tool(QStringLiteral("lame"), args);
        return path(rel);
    }
    QString wma(const QString& rel) {
        QDir().mkpath(QFileInfo(path(rel)).path());
        tool(QStringLiteral("ffmpeg"),
             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), tone,
              QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("32k"),
              path(rel)});
        return path(rel);
    }
    QString bytes(const QString& rel, const QByteArray& data) {
        writeFile(path(rel), data);
        return path(rel);
    }
    // An empty rel watches root itself. The stored path always ends in a slash.
    void watch(const QString& rel) {
        sql(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1/');")
                .arg(rel.isEmpty() ? root : path(rel)));
    }
    // Sets a file's modification time, in whole seconds since the epoch.
    void touch(const QString& file, qint64 secs) {
        // The access and modification times both get secs, with zero nanoseconds. Flag 0 follows a
        // symlink to its target.
        const timespec times[2] = {{secs, 0}, {secs, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    // FULLPATH of every row relative to the tree, in order.
    QString rows() {
        // substr is 1-based, so root.size() + 2 skips root and its slash. For example, with root
        // "/t" (size 2) the start is 4, and "/t/a.wav" gives "a.wav".
        return sql(
            QStringLiteral("SELECT substr(FULLPATH, %1) FROM FILES ORDER BY FULLPATH;").arg(root.size() + 2));
    }
};

} // namespace tn::test
