/*
 * Exercises the dialog widgets through their test accessors: ImgContainer's loading, centring and
 * shrinking of pictures and its saved properties, PrinterForm's case-blind default choice,
 * ImageForm's pattern filter, preview and drive fallback, ColorForm's value boxes, pointer, scroll
 * bars and palette, and the Browse calls of ovkWinDialog. A modal window is answered by queuing a
 * zero-delay timer with answerNextWindow just before the blocking Browse call, so the answer runs
 * inside that window's own event loop. Colours are held with red in the low byte: 0x0080FF is red
 * 255, green 128, blue 0, and the hex box shows it as FF8000.
 */
#include "utility/dialogs/ColorForm.h"
#include "utility/dialogs/ImageForm.h"
#include "utility/dialogs/ImgContainer.h"
#include "utility/dialogs/PrinterForm.h"
#include "utility/dialogs/WinDialog.h"

#include "shared/colors/Colors.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tn::dialogs;

namespace {

// Runs `answer` on the modal window that the next call opens.
void answerNextWindow(std::function<void(QWidget*)> answer) {
    // A zero-delay timer fires only once an event loop runs, which here is the modal loop of the
    // call that follows; so the answer must be queued before that call, and each modal call needs
    // its own queued answer.
    QTimer::singleShot(0, [answer = std::move(answer)] {
        QWidget* w = QApplication::activeModalWidget();
        // ASSERT_NE in a lambda only returns from the lambda; the failure is still recorded
        // against the running test.
        ASSERT_NE(w, nullptr);
        answer(w);
    });
}

// Writes a solid red picture of the given size; QImage::save picks the format from the path's
// suffix, and a failed save ends only this helper while still failing the test.
void writePicture(const QString& path, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path));
}

} // namespace

// The box is shown at a fixed size so its contents rect is real; a 10 by 10 blue pixmap is set as
// the no-picture image so the fallback can be told apart by its size.
TEST(ImgContainer, PathsAndPictures) {
    tn::test::TempHome home;
    writePicture(home.file("small.png"), 100, 50);
    tn::test::writeFile(home.file("empty.png"), "");
    tn::test::writeFile(home.file("text.png"), "this is no picture");
    ImgContainer box;
    box.resize(260, 278);
    box.show();
    QPixmap fallback(10, 10);
    fallback.fill(Qt::blue);
    box.setNoPicImage(fallback);

    // Each case names the expected stored path and shown size: a loadable picture keeps its path
    // and size; a missing, empty or folder path, or an empty string, stores an empty path and
    // shows the 10 by 10 fallback; a file that exists but is no picture keeps its path and shows
    // nothing.
    struct Case {
        QString path;
        QString stored;
        QSize shown; // invalid: nothing shown
    } cases[] = {
        {home.file("small.png"), home.file("small.png"), {100, 50}},
        {home.file("missing.png"), "", {10, 10}},
        {home.file("empty.png"), "", {10, 10}},
        {home.file("text.png"), home.file("text.png"), {}},
        {home.path(), "", {10, 10}},
        {"", "", {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        box.setImagePath(c.path);
        EXPECT_EQ(box.ImagePath(), c.stored);
        // An invalid expected size marks the case where nothing is shown, so the picture child
        // must also be hidden.
        if (!c.shown.isValid()) {
            EXPECT_TRUE(box.shownPicture().isNull());
            EXPECT_FALSE(box.picture()->isVisible());
        } else {
            EXPECT_EQ(box.shownPicture().size(), c.shown);
            // Pictures that fit keep their own size and are centred in the contents rect; one
            // pixel of slack allows for odd differences between the two sizes.
            const QRect inner = box.contentsRect();
            const QRect placed = box.picture()->geometry();
            EXPECT_EQ(placed.size(), c.shown);
            EXPECT_NEAR(placed.center().x(), inner.center().x(), 1);
            EXPECT_NEAR(placed.center().y(), inner.center().y(), 1);
        }
    }
    // A large picture is shrunk inside the box.
    writePicture(home.file("large.png"), 1000, 500);
    // 1000 by 500 cannot fit the box, so it is scaled to at most the inner width less two pixels
    // while keeping its 2:1 ratio to within 0.02.
    box.setImagePath(home.file("large.png"));
    EXPECT_LE(box.picture()->width(), box.contentsRect().width() - 2);
    EXPECT_NEAR(double(box.picture()->width()) / box.picture()->height(), 2.0, 0.02);
}

// Each of the five setters emits PropertyChanged once. The written bag holds seven values, more
// than the five set here, and a fresh control reads the five back. An empty bag leaves the
// defaults: 3D appearance and border on, back colour 0x808080, no stretching.
TEST(ImgContainer, SavedPropertiesAreAllWrittenAndReadBack) {
    ImgContainer a;
    QSignalSpy changed(&a, &ImgContainer::PropertyChanged);
    a.setAppearence3D(false);
    a.setBorder(false);
    a.setBackColor(0x123456);
    a.setStretchToFill(true);
    a.setForeColor(0x654321);
    EXPECT_EQ(changed.count(), 5);
    const auto bag = a.WriteProperties();
    EXPECT_EQ(bag.values().size(), 7);
    ImgContainer b;
    b.ReadProperties(bag);
    EXPECT_FALSE(b.Appearence3D());
    EXPECT_FALSE(b.Border());
    EXPECT_EQ(b.BackColor(), 0x123456);
    EXPECT_TRUE(b.StretchToFill());
    EXPECT_EQ(b.ForeColor(), 0x654321);
    ImgContainer c;
    c.ReadProperties(tn::controls::PropertyBag());
    EXPECT_TRUE(c.Appearence3D());
    EXPECT_TRUE(c.Border());
    EXPECT_EQ(c.BackColor(), 0x808080);
    EXPECT_FALSE(c.StretchToFill());
}

// The default name is matched against the list without regard to case and the first match wins:
// "LASER" selects index 1 ("Laser"), not index 2 ("laser"). No match or an empty name leaves
// nothing selected with OK still enabled, so OK then gives an empty printer; an empty list
// disables OK.
TEST(PrinterForm, DefaultPrinterIsSelectedWithoutRegardToCase) {
    struct Case {
        QStringList printers;
        QString defaultName;
        int selected;
        bool okEnabled;
    } cases[] = {
        {{"Office", "Laser", "laser"}, "LASER", 1, true},
        {{"Office", "Laser"}, "Other", -1, true},
        {{"Office"}, "", -1, true},
        {{}, "Laser", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printers.join(',').toStdString());
        PrinterForm form;
        form.setPrinters(c.printers, c.defaultName);
        EXPECT_EQ(form.list()->currentIndex(), c.selected);
        EXPECT_EQ(form.okButton()->isEnabled(), c.okEnabled);
        // OK accepts with the selected name; Cancel, clicked afterwards on the same form, clears
        // that answer again, which the last check confirms in every case.
        if (c.okEnabled) {
            form.okButton()->click();
            EXPECT_EQ(form.SelectedPrinter(), c.selected >= 0 ? c.printers[c.selected] : QString());
            EXPECT_EQ(form.result(), QDialog::Accepted);
        }
        form.cancelButton()->click();
        EXPECT_EQ(form.SelectedPrinter(), QString());
    }
}

// The folder holds a sub-folder, two real pictures, a header-only GIF and a text file. Pattern 0
// lists a.jpg and D.GIF but not e.png, pattern 1 lists all four files; names come sorted without
// regard to case, and the sub-folder is never listed.
TEST(ImageForm, ListsChoosesAndPreviews) {
    tn::test::TempHome home;
    const QString folder = home.file("pics");
    QDir().mkpath(folder + "/sub");
    writePicture(folder + "/a.jpg", 40, 30);
    tn::test::writeFile(folder + "/D.GIF", "GIF89a");
    writePicture(folder + "/e.png", 20, 20);
    tn::test::writeFile(folder + "/c.txt", "text");
    ImageForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Select Image"));
    // OK stays disabled until a file is clicked.
    EXPECT_FALSE(form.okButton()->isEnabled());
    form.setFolder(folder);

    const auto names = [&] {
        QStringList out;
        for (int i = 0; i < form.files()->count(); ++i)
            out << form.files()->item(i)->text();
        return out;
    };
    struct PatternCase {
        int pattern;
        QStringList files;
    } patterns[] = {{0, {"a.jpg", "D.GIF"}}, {1, {"a.jpg", "c.txt", "D.GIF", "e.png"}}, {0, {"a.jpg", "D.GIF"}}};
    // Going back to pattern 0 at the end checks that the list is filtered again rather than kept
    // from pattern 1.
    for (const PatternCase& p : patterns) {
        form.patterns()->setCurrentIndex(p.pattern);
        EXPECT_EQ(names(), p.files) << p.pattern;
    }
    form.clickFile("a.jpg");
    EXPECT_TRUE(form.okButton()->isEnabled());
    EXPECT_EQ(form.preview()->ImagePath(), folder + "/a.jpg");
    // Another folder clears the choice and the preview.
    form.setFolder(folder + "/sub");
    EXPECT_FALSE(form.okButton()->isEnabled());
    EXPECT_EQ(form.preview()->ImagePath(), QString());
    form.setFolder(folder);
    form.clickFile("D.GIF");
    form.okButton()->click();
    EXPECT_EQ(form.SelectedPath(), folder + "/D.GIF");

    // A folder path that ends in a separator gives a single one.
    form.setFolder(folder + "/");
    // With a trailing separator, joining folder, "/" and the name would give a double slash; the
    // preview path must match the single-slash form.
    form.clickFile("a.jpg");
    EXPECT_EQ(form.preview()->ImagePath(), folder + "/a.jpg");
}

// Drive 1 opens the temporary home as an absolute folder; drive 2 does not exist, so selectDrive
// returns false and both the combo box and the folder go back to drive 1.
TEST(ImageForm, UnreadableDriveGoesBackToTheDriveBefore) {
    tn::test::TempHome home;
    ImageForm form;
    form.setDrives({"/", home.path(), "/no/such/drive"});
    ASSERT_TRUE(form.selectDrive(1));
    EXPECT_EQ(form.folder(), QDir(home.path()).absolutePath());
    EXPECT_FALSE(form.selectDrive(2));
    EXPECT_EQ(form.drives()->currentText(), home.path());
    EXPECT_EQ(form.folder(), QDir(home.path()).absolutePath());
}

class ColorFormTest : public testing::Test {
protected:
    // Shows the form and waits until it is the active window, so the later focus changes and key
    // clicks reach its widgets.
    void open(int32_t color) {
        form.setColor(color);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    QStringList values() const {
        return {form.valueBox(0)->text(), form.valueBox(1)->text(), form.valueBox(2)->text()};
    }
    QStringList finals() const {
        return {form.finalValue(0)->text(), form.finalValue(1)->text(), form.finalValue(2)->text()};
    }
    ColorForm form;
};

// 0x0080FF fills the value boxes, the final values and the scroll bars with red 255, green 128,
// blue 0. The pointer opens on the strip's middle row, where Color equals the base colour.
TEST_F(ColorFormTest, OpensWithTheStartingColourInEveryBox) {
    open(0x0080FF);
    EXPECT_EQ(values(), (QStringList{"255", "128", "0"}));
    EXPECT_EQ(finals(), (QStringList{"255", "128", "0"}));
    EXPECT_EQ(form.hexBox()->text(), QStringLiteral("FF8000"));
    EXPECT_EQ(form.Color(), 0x0080FF);
    EXPECT_EQ(form.baseColor(), 0x0080FF);
    EXPECT_EQ(form.pointerRow(), form.strip()->surface().height() / 2);
    EXPECT_EQ(form.scrollBar(0)->value(), 255);
    EXPECT_EQ(form.scrollBar(1)->value(), 128);
    EXPECT_EQ(form.scrollBar(2)->value(), 0);
}

// Dragging far past either end clamps the pointer: the top row gives white, the bottom a colour
// with blue 0 and red and green at most 8, and the hex box follows each change.
TEST_F(ColorFormTest, DraggingThePointerRunsFromWhiteToBlack) {
    open(0x0080FF);
    form.dragPointer(-1000);
    EXPECT_EQ(form.pointerRow(), 0);
    EXPECT_EQ(form.Color(), 0xFFFFFF);
    EXPECT_EQ(form.hexBox()->text(), QStringLiteral("FFFFFF"));
    form.dragPointer(+1000);
    const int32_t dark = form.Color();
    EXPECT_LE(tn::color::red(dark), 8);
    EXPECT_LE(tn::color::green(dark), 8);
    EXPECT_EQ(tn::color::blue(dark), 0);
    EXPECT_EQ(form.hexBox()->text(), tn::dialogs::colorHex(dark));
    // The pointer's tip stays inside the strip's inner rows.
    EXPECT_LT(form.pointerRow(), form.strip()->surface().height());
    // A real drag with the mouse moves it too.
    form.dragPointer(-1000);
    QTest::mousePress(form.pointer(), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseMove(form.pointer(), QPoint(8, 48));
    QTest::mouseRelease(form.pointer(), Qt::LeftButton, {}, QPoint(8, 48));
    EXPECT_EQ(form.pointerRow(), 40);
    EXPECT_NE(form.Color(), 0xFFFFFF);
}

// On panel 3 the red box clamps 300 to 255, drops letters so "abc" leaves it empty and "4x5" gives
// 45, and moving focus to the green box puts 0 back into an empty box. The last value, 45, must
// reach the scroll bar and the base colour.
TEST_F(ColorFormTest, ValueBoxesTakeDigitsOnlyAndAtMost255) {
    open(0);
    form.panels()->setCurrentIndex(3);
    QLineEdit* red = form.valueBox(0);
    struct Case {
        const char* typed;
        const char* text;
        const char* afterLeaving; // an empty box gets 0 back
    } cases[] = {{"300", "255", "255"}, {"abc", "", "0"}, {"12", "12", "12"}, {"4x5", "45", "45"}};
    for (const Case& c : cases) {
        red->setFocus();
        red->selectAll();
        QTest::keyClick(red, Qt::Key_Backspace);
        QTest::keyClicks(red, QString::fromLatin1(c.typed));
        EXPECT_EQ(red->text(), QString::fromLatin1(c.text)) << c.typed;
        form.valueBox(1)->setFocus();
        EXPECT_EQ(red->text(), QString::fromLatin1(c.afterLeaving)) << c.typed;
    }
    EXPECT_EQ(form.scrollBar(0)->value(), 45);
    EXPECT_EQ(form.baseColor(), tn::color::rgb(45, 0, 0));
}

// The pointer is moved off centre first, so that setting blue to 200 on its scroll bar can be seen
// to recentre it and make Color equal the new base colour.
TEST_F(ColorFormTest, ScrollBarsSetTheBaseColourAndRecentreThePointer) {
    open(0x000000);
    form.dragPointer(-30);
    form.scrollBar(2)->setValue(200);
    EXPECT_EQ(form.valueBox(2)->text(), QStringLiteral("200"));
    EXPECT_EQ(form.baseColor(), tn::color::rgb(0, 0, 200));
    EXPECT_EQ(form.pointerRow(), form.strip()->surface().height() / 2);
    EXPECT_EQ(form.Color(), tn::color::rgb(0, 0, 200));
}

// Moving over a palette swatch changes only the base colour; Color and the hex box keep the opened
// green until a click.
TEST_F(ColorFormTest, HoverChangesOnlyTheSwatchAndAClickTakesTheColour) {
    open(0x00FF00);
    form.panels()->setCurrentIndex(2);
    QWidget* palette = form.palette();
    const QPoint inner = form.palette()->contentsRect().topLeft();
    // Row 0, column 17: red 0, green 0x66, blue 0xFF.
    const QPoint swatch = inner + QPoint(17 * 8 + 3, 3);
    QTest::mouseMove(palette, swatch);
    EXPECT_EQ(form.baseColor(), 0xFF6600);
    EXPECT_EQ(form.Color(), 0x00FF00);
    EXPECT_EQ(form.hexBox()->text(), QStringLiteral("00FF00"));
    QTest::mouseClick(palette, Qt::LeftButton, {}, swatch);
    // 0xFF6600 holds blue in the high byte, so the hex box reads 0066FF and the value boxes 0,
    // 102, 255.
    EXPECT_EQ(form.Color(), 0xFF6600);
    EXPECT_EQ(form.hexBox()->text(), QStringLiteral("0066FF"));
    EXPECT_EQ(values(), (QStringList{"0", "102", "255"}));
    // The spectrum's top-left corner is red.
    form.panels()->setCurrentIndex(1);
    QTest::mouseClick(form.spectrum(), Qt::LeftButton, {}, form.spectrum()->contentsRect().topLeft());
    // Red 255 in the low byte is 0x0000FF.
    EXPECT_EQ(form.Color(), 0x0000FF);
}

// The folder window opens with the set title and the initial folder preselected. Accepting stores
// that folder; rejecting returns false and stores an empty string instead of keeping the earlier
// folder.
TEST(WinDialog, FolderBrowserAlwaysStoresItsAnswer) {
    tn::test::TempHome home;
    const QString folder = home.file("music");
    QDir().mkpath(folder);
    ovkWinDialog d;
    d.setTitle(QStringLiteral("Choose a folder"));
    d.setInitFolder(folder);
    answerNextWindow([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a folder"));
        EXPECT_EQ(dialog->selectedFiles().value(0), folder);
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_TRUE(d.BrowseFolder());
    EXPECT_EQ(d.Result().toString(), folder);
    answerNextWindow([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(d.BrowseFolder());
    EXPECT_EQ(d.Result(), QVariant(QString()));
}

// The filter's name|pattern pairs become Qt name filters, with *.* turned into *, and with the
// flags set here the window picks one existing file. A reject returns false and keeps the earlier
// path, unlike the folder browser.
TEST(WinDialog, OpenFileCancelKeepsTheEarlierAnswer) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file("song.mp3"), "x");
    ovkWinDialog d;
    d.setInitFolder(home.path());
    d.setFilter(QStringLiteral("Audio|*.mp3|All|*.*"));
    d.setFlags(QStringLiteral("&H1000"));
    answerNextWindow([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Audio (*.mp3)", "All (*)"}));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->selectFile(home.file("song.mp3"));
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_TRUE(d.BrowseOpenFile());
    EXPECT_EQ(d.Result().toString(), home.file("song.mp3"));
    answerNextWindow([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(d.BrowseOpenFile());
    EXPECT_EQ(d.Result().toString(), home.file("song.mp3"));
}

// OK after dragging the pointer to the top stores white as an int32 variant; a reject returns
// false and leaves that value in place.
TEST(WinDialog, ColourWindowAnswersANumberOnlyWhenAccepted) {
    ovkWinDialog d;
    d.setInitColor(0x0080FF);
    d.setTitle(QStringLiteral("Bar colour"));
    answerNextWindow([](QWidget* w) {
        auto* form = qobject_cast<ColorForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Bar colour"));
        form->dragPointer(-1000);
        form->okButton()->click();
    });
    EXPECT_TRUE(d.BrowseColor());
    EXPECT_EQ(d.Result(), QVariant(int32_t(0xFFFFFF)));
    answerNextWindow([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(d.BrowseColor());
    EXPECT_EQ(d.Result(), QVariant(int32_t(0xFFFFFF)));
}

// The image window keeps its own "Select Image" caption, while the printer window takes the set
// title. Cancelling either leaves Result invalid.
TEST(WinDialog, ImageWindowKeepsItsCaptionAndPrinterWindowItsTitle) {
    ovkWinDialog d;
    d.setTitle(QStringLiteral("Not used"));
    answerNextWindow([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Select Image"));
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(d.BrowseImage());
    EXPECT_FALSE(d.Result().isValid());
    answerNextWindow([](QWidget* w) {
        auto* form = qobject_cast<PrinterForm*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Not used"));
        form->cancelButton()->click();
    });
    EXPECT_FALSE(d.BrowsePrinter());
    EXPECT_FALSE(d.Result().isValid());
}
