/*
 * Table tests for the rules behind the dialogs: filter texts to Qt name filters, flag bits to
 * file-dialog modes and options, flag texts kept by ovkWinDialog, the several-file answer, and
 * layoutImage. Each row holds one input and its expected output. A loop checks the rows and names
 * the failing row in its message.
 */
#include "utility/dialogs/FileDialogRules.h"
#include "utility/dialogs/ImgContainer.h"
#include "utility/dialogs/WinDialog.h"

#include <gtest/gtest.h>

using namespace tn::dialogs;

// Filters come in description|pattern pairs. Patterns are appended to the description in
// parentheses, ";" becomes a space, and "*.*" becomes "*". A trailing description without a
// pattern is dropped, an empty description is replaced by the pattern, and an empty pattern yields
// nothing. A description already ending in its patterns is not given them twice, while other
// parenthesised text is kept.
TEST(FileDialogRules, FilterTextsBecomeNameFilters) {
    struct Case {
        QString filter;
        QStringList expected;
    } cases[] = {
        {"", {}},
        {"Text Files|*.txt", {"Text Files (*.txt)"}},
        {"Audio (*.mp3;*.wav)|*.mp3;*.wav|All Files (*.*)|*.*", {"Audio (*.mp3 *.wav)", "All Files (*)"}},
        {"Playlists|*.m3u; *.pls|Lonely description", {"Playlists (*.m3u *.pls)"}},
        {"|*.jpg", {"*.jpg (*.jpg)"}},
        {"Nothing|", {}},
        {"Pictures (old)|*.bmp", {"Pictures (old) (*.bmp)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameFilters(c.filter), c.expected) << c.filter.toStdString();
}

// For opening, FileMustExist gives ExistingFile, and with AllowMultiSelect it gives ExistingFiles.
// For saving, the mode is always AnyFile, and overwriting is confirmed only with OverwritePrompt.
// NoDereferenceLinks stops link resolving, and ForceShowHidden shows hidden files.
TEST(FileDialogRules, FlagsBecomeModesAndOptions) {
    struct Case {
        int32_t flags;
        bool save;
        QFileDialog::FileMode mode;
        bool confirmOverwrite, resolveLinks, hidden;
    } cases[] = {
        {0, false, QFileDialog::AnyFile, true, true, false},
        {FileMustExist, false, QFileDialog::ExistingFile, true, true, false},
        {FileMustExist | AllowMultiSelect, false, QFileDialog::ExistingFiles, true, true, false},
        {NoDereferenceLinks | ForceShowHidden, false, QFileDialog::AnyFile, true, false, true},
        {0, true, QFileDialog::AnyFile, false, true, false},
        {OverwritePrompt, true, QFileDialog::AnyFile, true, true, false},
        {OverwritePrompt | AllowMultiSelect | FileMustExist, true, QFileDialog::AnyFile, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " save " << c.save);
        const FileDialogSetup s = fileDialogSetup(c.flags, c.save);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(!s.options.testFlag(QFileDialog::DontConfirmOverwrite), c.confirmOverwrite);
        EXPECT_EQ(!s.options.testFlag(QFileDialog::DontResolveSymlinks), c.resolveLinks);
        EXPECT_EQ(s.showHidden, c.hidden);
    }
}

// The steps run in order on one object, and each expects the flags after it. "&HFFFFFFFF" wraps to
// -1. "12abc" and 4294967296, which is beyond 32 bits, leave -1 in place. Surrounding spaces are
// accepted.
TEST(FileDialogRules, FlagsTextsKeepTheLastNumber) {
    struct Step {
        QString text;
        int32_t flags;
    } steps[] = {
        {"&H1200", 0x1200}, {"not a number", 0x1200}, {"", 0x1200},     {"4", 4},
        {"&HFFFFFFFF", -1}, {"12abc", -1},            {"4294967296", -1}, {" 2 ", 2},
    };
    ovkWinDialog d;
    EXPECT_EQ(d.flags(), 0);
    for (const Step& s : steps) {
        d.setFlags(s.text);
        EXPECT_EQ(d.flags(), s.flags) << s.text.toStdString();
    }
}

// Names keep their spaces, and the folder part carries no trailing slash.
TEST(FileDialogRules, SeveralFilesAnswerWithTheFolderAndNames) {
    EXPECT_EQ(multiSelectResult({}), QString());
    EXPECT_EQ(multiSelectResult({"/music/a.mp3"}), QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(multiSelectResult({"/music/a.mp3", "/music/b c.mp3"}),
              QStringLiteral("/music") + QChar(u'\0') + "a.mp3" + QChar(u'\0') + "b c.mp3");
}

TEST(ImageLayout, PicturesShrinkToFitOrStretchKeepingTheirProportions) {
    // A 260 x 278 pixel box with a two-pixel edge: inner 256 x 274 pixels, 3840 x 4110 twips; available
    // 3810 x 4080 twips.
    constexpr int W = 3840, H = 4110, AW = 3810, AH = 4080;
    struct Case {
        const char* what;
        int picW, picH;
        bool stretch;
        int w, h;
        bool stretched;
    } cases[] = {
        {"smaller keeps its size", 1500, 750, false, 1500, 750, false},
        {"twice as wide, as high as the space", 2 * AW, AH, false, AW, AH / 2, true},
        {"stretched to the height", 3000, 6000, true, 2040, AH, true},
        {"stretched small picture grows to the height", 150, 300, true, 2040, AH, true},
        {"too high only", 1000, 8160, false, 500, AH, true},
        {"exactly the space", AW, AH, false, AW, AH, false},
        {"no picture", 0, 0, true, 0, 0, false},
        {"halves round to even: 3810 / 4 x 1 = 952.5", 4 * AW, 4, false, AW, 1, true},
    };
    // The expected offsets are worked out with the same centring formula, not listed. The "no
    // picture" row shows that a zero size stays 0 x 0 and unstretched even when stretching is
    // requested. In the last row the width pass gives ratio 3810 / 15240 = 0.25, so h = 0.25 x 4 =
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageLayout l = layoutImage(W, H, c.picW, c.picH, c.stretch);
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        EXPECT_EQ(l.stretched, c.stretched);
        EXPECT_DOUBLE_EQ(l.left, W / 2.0 - c.w / 2.0);
        EXPECT_DOUBLE_EQ(l.top, H / 2.0 - c.h / 2.0);
    }
}
