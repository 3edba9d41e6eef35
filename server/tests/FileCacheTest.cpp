// The cache folder's bound: oldest copies out first, the one just written kept, other entries left alone.
#include "server/FileCache.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tn::server;

namespace {

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(CacheFolder, OldestGoFirstOncePastTheBound) {
    struct Case {
        const char* what;
        int files;       // written, named 00, 01, ... in that order
        qint64 size;     // bytes each
        qint64 maxBytes; // the bound
        int maxFiles;
        int left; // files left after trim(), the newest
    };
    const Case cases[] = {
        {"within both bounds", 6, 10, 1000, 10, 6},
        {"at the bound exactly", 10, 10, 100, 10, 10},
        {"past the file bound: down to three quarters", 12, 10, 100000, 8, 6},
        {"past the byte bound: down to three quarters", 10, 100, 800, 100, 6},
    };
    for (const Case& c : cases) {
        tn::test::TempHome home;
        const QString folder = home.file(QStringLiteral("cache"));
        QDir().mkpath(folder + QStringLiteral("/sub"));
        for (int i = 0; i < c.files; ++i)
            tn::test::writeFile(folder + QStringLiteral("/%1").arg(i, 2, 10, QChar(u'0')), QByteArray(c.size, 'x'));
        CacheFolder cache(folder, c.maxBytes, c.maxFiles);
        EXPECT_EQ(cache.trim(), c.files - c.left) << c.what;
        QStringList newest;
        for (int i = c.files - c.left; i < c.files; ++i)
            newest << QStringLiteral("%1").arg(i, 2, 10, QChar(u'0'));
        EXPECT_EQ(filesIn(folder), newest) << c.what;
        EXPECT_TRUE(QDir(folder + QStringLiteral("/sub")).exists()) << c.what;
    }
}

TEST(CacheFolder, WritesPastTheBoundTrimAtOnceAndKeepTheNewFile) {
    tn::test::TempHome home;
    const QString folder = home.file(QStringLiteral("cache"));
    QDir().mkpath(folder);
    CacheFolder cache(folder, 1000, 4);
    for (int i = 0; i < 20; ++i) {
        // Named so that the new file sorts first: a tie in time must not take it.
        const QString name = folder + QStringLiteral("/%1").arg(99 - i);
        tn::test::writeFile(name, "copy");
        cache.added(name, 4);
        EXPECT_LE(filesIn(folder).size(), 4) << i;
        EXPECT_TRUE(QFileInfo::exists(name)) << i;
    }
    // A missing folder is an empty one.
    CacheFolder none(home.file(QStringLiteral("missing")), 10, 1);
    EXPECT_EQ(none.trim(), 0);
}
