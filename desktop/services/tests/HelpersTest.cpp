// Text forms, file-name and folder tests, path forms.
#include "desktop/services/Helpers.h"

#include "platform/vbrt/NumberFormat.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

// Sets C number formats for the test's lifetime and restores the user's on destruction, so
// separators do not depend on the machine.
struct EnglishNumbers {
    EnglishNumbers() { tn::vb::NumberFormat::setUser(tn::vb::NumberFormat::c()); }
    ~EnglishNumbers() { tn::vb::NumberFormat::resetUser(); }
};

} // namespace

TEST(Helpers, TextForms) {
    EnglishNumbers english;
    const struct {
        QVariant value;
        const char* expected;
    } durations[] = {
        {3661, "01:01:01"},     {QStringLiteral("abc"), "00:00:00"}, {-5, "00:00:00"},
        {0, "00:00:00"},        {QStringLiteral("59"), "00:00:59"},  {QVariant(), "00:00:00"},
        {90000, "25:00:00"},    {359999, "99:59:59"},                {61.4, "00:01:01"},
    };
    for (const auto& c : durations)
        EXPECT_EQ(FormatDuration(c.value), c.expected) << c.value.toString().toStdString();

    const struct {
        QVariant value;
        bool octets;
        const char* expected;
    } sizes[] = {
        {512, false, "512 bytes"},        {1023, false, "1,023 bytes"},     {1024, false, "1 KB"},
        {1126, false, "1.1 KB"},          {1536, false, "1.5 KB"},          {1536, true, "1.5 Ko"},
        {1048576, false, "1 MB"},         {-7, false, "0 bytes"},           {0, true, "0 octets"},
        {QStringLiteral("x"), false, "0 bytes"}, {qint64(5) << 40, false, "5 TB"}, {1100000, false, "1.05 MB"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(FormatSize(c.value, c.octets), c.expected) << c.value.toString().toStdString();

    const struct {
        QVariant value;
        const char* expected;
    } rates[] = {{128000, "128 Kbps"}, {-1, "0 Kbps"}, {1411200, "1,411 Kbps"}, {QStringLiteral("no"), "0 Kbps"}};
    for (const auto& c : rates)
        EXPECT_EQ(FormatBitrate(c.value), c.expected) << c.value.toString().toStdString();

    // The text is wrapped in quotes; quotes inside it are not doubled.
    EXPECT_EQ(DQuote(QStringLiteral("a \"b\"")), "\"a \"b\"\"");
    EXPECT_EQ(DQuote(QString()), "\"\"");
}

TEST(Helpers, TextFormsFollowTheUsersNumberFormat) {
    tn::vb::NumberFormat german;
    german.decimalSeparator = QLatin1Char(',');
    german.groupSeparator = QLatin1Char('.');
    tn::vb::NumberFormat::setUser(german);
    // With German separators, grouping uses '.' and the decimal point is ','.
    EXPECT_EQ(FormatSize(1023), "1.023 bytes");
    EXPECT_EQ(FormatSize(1536), "1,5 KB");
    EXPECT_EQ(FormatBitrate(1411200), "1.411 Kbps");
    tn::vb::NumberFormat::resetUser();
}

TEST(Helpers, FileAndFolderNames) {
    const struct {
        const char* path;
        const char* name;
    } parts[] = {{"a/b/c.mp3", "c.mp3"}, {"c.mp3", "c.mp3"}, {"/music/", ""}, {"", ""}, {"a\\b.mp3", "a\\b.mp3"}};
    for (const auto& c : parts)
        EXPECT_EQ(FileNamePart(QString::fromUtf8(c.path)), c.name) << c.path;

    const struct {
        QString name;
        bool file, folder;
    } names[] = {
        {QStringLiteral("Song.mp3"), true, true},
        {QStringLiteral(".hidden"), true, false},
        {QStringLiteral("  .hidden"), true, false},
        {QStringLiteral("   "), false, false},
        {QString(), false, false},
        {QStringLiteral("a/b"), false, false},
        {QStringLiteral("a\\b"), false, false},
        {QStringLiteral("what?"), false, false},
        {QStringLiteral("x:y"), false, false},
        {QStringLiteral("a*"), false, false},
        {QStringLiteral("<a>"), false, false},
        {QStringLiteral("a|b"), false, false},
        {QStringLiteral("say \"hi\""), false, false},
        {QStringLiteral("tab\there"), false, false},
        {QString(QChar(0x1F)), false, false},
        {QStringLiteral("Ærø – Ünïcode ♫"), true, true},
        {QString(QChar(0xD800)) + QStringLiteral("x"), false, false}, // a lone surrogate cannot be stored
        {QStringLiteral(" spaced "), true, true},
    };
    for (const auto& c : names) {
        EXPECT_EQ(IsValidFileName(c.name), c.file) << c.name.toStdString();
        EXPECT_EQ(IsValidFolderName(c.name), c.folder) << c.name.toStdString();
    }
}

TEST(Helpers, UsableFolders) {
    tn::test::TempHome home;
    QDir().mkpath(home.file("music"));
    tn::test::writeFile(home.file("music/song.mp3"), "x");
    // The link points at a path that does not exist.
    QFile::link(home.file("nowhere"), home.file("dangling"));
    const struct {
        QString path;
        bool usable;
    } cases[] = {
        {QStringLiteral("/"), true},
        {home.path(), true},
        {home.path() + u'/', true},
        {QStringLiteral("  ") + home.file("music") + QStringLiteral("/  "), true},
        {home.file("music/song.mp3"), false},
        {home.file("new"), true},               // can be made
        {home.file("missing/deeper"), false},   // its parent is missing
        {home.file("music/song.mp3/sub"), false},
        {home.file("dangling"), false},
        {QStringLiteral("music"), false},       // not an absolute path
        {QString(), false},
        {QStringLiteral("   "), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUsableFolder(c.path), c.usable) << c.path.toStdString();
    // The probe leaves nothing behind.
    EXPECT_FALSE(QFileInfo::exists(home.file("new")));
}

TEST(Helpers, LongPaths) {
    tn::test::TempHome home;
    QDir().mkpath(home.file("A Folder/Sub"));
    tn::test::writeFile(home.file("A Folder/Sub/Long File Name.mp3"), "x");
    const struct {
        QString path, expected;
    } cases[] = {
        {home.file("A Folder/Sub/Long File Name.mp3"), home.file("A Folder/Sub/Long File Name.mp3")},
        {home.file("A Folder/Sub/"), home.file("A Folder/Sub")},
        {home.file("A Folder/Sub/gone.mp3"), home.file("A Folder/Sub/")},
        {home.file("A Folder/gone/x.mp3"), home.file("A Folder/") + u'/'},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("relative"), QStringLiteral("relative")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LongPath(c.path), c.expected) << c.path.toStdString();
}

TEST(Helpers, CompactPaths) {
    const QString path = QStringLiteral("/home/user/Music/Artist/Album/01 Track.mp3");
    const struct {
        int maxChars;
        const char* expected;
    } cases[] = {
        {100, "/home/user/Music/Artist/Album/01 Track.mp3"},
        {43, "/home/user/Music/Artist/Album/01 Track.mp3"}, // 42 characters and the NUL
        {42, "/home/user/Music/Artist/A.../01 Track.mp3"},
        {30, "/home/user/Mu.../01 Track.mp3"},
        {17, ".../01 Track.mp3"},
        {16, "/01 Track.mp..."},
        {5, "/..."},
        {4, "..."},
        {3, ""},
    };
    for (const auto& c : cases) {
        const QString got = CompactPath(path, 0, c.maxChars);
        EXPECT_EQ(got, c.expected) << c.maxChars;
        EXPECT_LE(got.size(), c.maxChars - 1);
    }
    // A limit of zero or less means no limit by characters.
    EXPECT_EQ(CompactPath(path, 0, 0), path);
    EXPECT_EQ(CompactPath(path, -3, -1), path);
    // Text after an embedded NUL is dropped, as a C string would end there.
    EXPECT_EQ(CompactPath(QStringLiteral("abc") + QChar(0) + QStringLiteral("def"), 0, 0), "abc");
    // A name with no folder is cut at the end: 7 characters and "..." fit in 10.
    EXPECT_EQ(CompactPath(QStringLiteral("averyveryverylongname.mp3"), 0, 11), "averyve...");

    // By pixels: what comes back fits, and the file name stays whole while it can.
    const QFontMetrics metrics(QApplication::font());
    // A width in pixels is given with no character limit; 370 / 3 is 123.
    const QString fitted = CompactPath(path, 370 / 3, 0);
    EXPECT_LE(metrics.horizontalAdvance(fitted), 370 / 3);
    EXPECT_TRUE(fitted.endsWith(QStringLiteral(".../01 Track.mp3")) || fitted.endsWith(QStringLiteral("..."))) << fitted.toStdString();
    EXPECT_EQ(CompactPath(path, 2000, 0), path);
}

TEST(Helpers, ControlsAndWindows) {
    QLineEdit edit;
    edit.setText(QStringLiteral("some text"));
    edit.show();
    SelectAllAndFocus(&edit);
    EXPECT_EQ(edit.selectedText(), "some text");
    // Controls that have no selectable text are skipped, and null is accepted.
    QPushButton button; // not a text control: left alone
    SelectAllAndFocus(&button);
    SelectAllAndFocus(nullptr);

    QTreeWidget list;
    list.setColumnCount(3);
    auto* item = new QTreeWidgetItem(&list, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The colour is read as 0x00BBGGRR, so 0x0000FF is red; it is set on every column of the row.
    SetListItemColor(item, 0x0000FF); // red, as 0x00BBGGRR
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(item->foreground(c).color(), QColor(255, 0, 0)) << c;
    SetListItemColor(nullptr, 0);

    QWidget window;
    // The window is shown on top without taking focus.
    MakeTopMost(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
}
