#include "audio/input/ByteSource.h"
#include "tests/support/TestHome.h"

#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;

// The cached file reader must give exactly the bytes a plain copy gives, for reads that straddle its windows,
// run past the end or start outside the file.
TEST(ByteSource, FileReadsMatchMemory) {
    test::TempHome home;
    QByteArray data(100 * 1000 + 7, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (auto& c : data)
        c = char(gen.bounded(256));
    const QString path = home.file("data.bin");
    test::writeFile(path, data);

    FileSource file;
    ASSERT_TRUE(file.open(path));
    MemorySource memory(data);
    EXPECT_EQ(file.size(), data.size());
    const struct {
        qint64 pos, n;
    } reads[] = {{0, 10},   {16380, 10}, {4096 * 3 + 5, 20000}, {data.size() - 3, 10}, {data.size(), 1},
                 {-1, 4},   {5, 0},      {99000, 128},          {0, data.size()},      {8000, 8192 * 2 + 1},
                 {16384, 1}};
    for (int round = 0; round < 2; ++round) {
        for (const auto& r : reads) {
            QByteArray a(r.n > 0 ? r.n : 1, 0), b(r.n > 0 ? r.n : 1, 0);
            const qint64 ga = file.readAt(r.pos, a.data(), r.n);
            const qint64 gb = memory.readAt(r.pos, b.data(), r.n);
            ASSERT_EQ(ga, gb) << r.pos << " " << r.n;
            EXPECT_EQ(a.left(ga), b.left(gb)) << r.pos << " " << r.n;
        }
    }
    for (int i = 0; i < 500; ++i) {
        const qint64 pos = gen.bounded(int(data.size()));
        const qint64 n = gen.bounded(3000);
        QByteArray a(n + 1, 0);
        const qint64 got = file.readAt(pos, a.data(), n);
        EXPECT_EQ(a.left(got), data.mid(pos, n));
    }
}

TEST(ByteSource, RefusesMissingFilesAndFolders) {
    test::TempHome home;
    FileSource file;
    EXPECT_FALSE(file.open(home.file("missing.mp3")));
    EXPECT_FALSE(file.open(home.path()));
    EXPECT_FALSE(file.open(QString()));
    EXPECT_FALSE(file.isOpen());
    char c;
    EXPECT_EQ(file.readAt(0, &c, 1), 0);
}

// A descriptor the caller opened and looked at: read like a file opened by path; anything but a regular
// file refused (and closed with the source).
TEST(ByteSource, ADescriptorTheCallerOpenedReadsLikeThePath) {
    test::TempHome home;
    const QByteArray data = QByteArray("ID3") + QByteArray(40000, 'x') + QByteArray("TAG");
    const QString path = home.file("song.mp3");
    test::writeFile(path, data);
    const auto opened = [](const QString& p) {
        return files::openFile(p, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    };
    files::FileDescriptor fd = opened(path);
    struct stat st;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    FileSource file;
    ASSERT_TRUE(file.open(std::move(fd), st));
    EXPECT_EQ(file.size(), data.size());
    EXPECT_EQ(file.readBytes(0, 3), QByteArray("ID3"));
    EXPECT_EQ(file.readBytes(data.size() - 3, 10), QByteArray("TAG"));
    EXPECT_EQ(file.readBytes(0, data.size()), data);

    files::FileDescriptor folder = opened(home.path());
    ASSERT_EQ(fstat(folder.get(), &st), 0);
    EXPECT_FALSE(file.open(std::move(folder), st));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0);
    EXPECT_FALSE(file.open(files::FileDescriptor(), st));
}

// A view must point at the bytes at its position and never promise more than its window holds, however reads
// and views move the two windows; outside the data there is none.
TEST(ByteSource, ViewsMatchTheData) {
    test::TempHome home;
    QByteArray data(70 * 1000 + 3, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (auto& c : data)
        c = char(gen.bounded(256));
    const QString path = home.file("data.bin");
    test::writeFile(path, data);
    FileSource file;
    ASSERT_TRUE(file.open(path));
    MemorySource memory(data);

    const char* at = nullptr;
    for (ByteSource* source : {static_cast<ByteSource*>(&file), static_cast<ByteSource*>(&memory)}) {
        EXPECT_EQ(source->view(-1, at), 0);
        EXPECT_EQ(source->view(data.size(), at), 0);
        const qint64 last = source->view(data.size() - 1, at);
        ASSERT_EQ(last, 1);
        EXPECT_EQ(*at, data.back());
    }
    for (int i = 0; i < 400; ++i) {
        const qint64 pos = gen.bounded(int(data.size()));
        if (i % 3 == 0) {
            char c[64];
            const qint64 got = file.readAt(gen.bounded(int(data.size())), c, sizeof c);
            EXPECT_GT(got, 0);
        }
        const qint64 n = file.view(pos, at);
        ASSERT_GT(n, 0) << pos;
        ASSERT_LE(pos + n, data.size()) << pos;
        EXPECT_EQ(QByteArray(at, n), data.mid(pos, n)) << pos;
    }
}

// Sources opened one after another, side by side and moved reuse window memory: each must still read only
// its own file.
TEST(ByteSource, SourcesAfterOneAnotherReadTheirOwnFiles) {
    test::TempHome home;
    QList<QByteArray> datas;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        datas << QByteArray(20000 + i, char('a' + i));
        paths << home.file(QStringLiteral("f%1.bin").arg(i));
        test::writeFile(paths.last(), datas.last());
    }
    const auto check = [&](FileSource& file, int i) {
        char b[64];
        for (const qint64 pos : {qint64(0), qint64(17000), qint64(20000 + i - 64)}) {
            ASSERT_EQ(file.readAt(pos, b, 64), 64) << i;
            EXPECT_EQ(QByteArray(b, 64), datas[i].mid(pos, 64)) << i << " " << pos;
        }
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            FileSource file(paths[i]);
            check(file, i);
        }
    }
    FileSource a(paths[0]), b(paths[1]);
    check(a, 0);
    check(b, 1);
    FileSource c(std::move(a));
    check(c, 0);
    b = FileSource(paths[2]);
    check(b, 2);
    check(c, 0);
    FileSource d(paths[1]);
    check(d, 1);
}
