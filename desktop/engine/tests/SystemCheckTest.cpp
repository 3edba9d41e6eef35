// The system check: the lines and the result for what the components tell, and the window that shows them.
#include "desktop/engine/SysInfoForm.h"

#include "shared/colors/Colors.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tn::desktop {
namespace {

// Returns a language object set to 1033 with the build tree's Lang folder; the expected labels in
// every case below are the texts this object gives.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

// Facts in which every component is found: an OS entry, audio with both version strings and all
// three flags true, both decoders present with an empty missing-decoder list, and a CD library
// version. Each case starts from a fresh copy of this and changes only what it names.
SystemFacts everything() {
    SystemFacts f;
    f.os = SystemFacts::Os{QStringLiteral("LINUX"), QStringLiteral("Debian GNU/Linux 13")};
    f.audio = SystemFacts::Audio{true, QStringLiteral("2.1"), true, QStringLiteral("3.100"), true};
    f.decoders = SystemFacts::Decoders{true, true, QString()};
    f.cdLibraryVersion = QStringLiteral("2.1.0");
    return f;
}

// Flattens a report into "label=value:status" entries joined by '|'. This is the form in which
// each case writes its required line, and it is also the text printed when an expectation fails.
QString describe(const CheckReport& r) {
    QStringList out;
    for (const CheckLine& l : r.lines)
        out << QStringLiteral("%1=%2:%3").arg(l.label, l.value).arg(l.status);
    return out.join(u'|');
}

// Counts the lines that have the given status and skips lines with an empty label, so blank spacer
// lines never add to the warning or error counts.
int count(const CheckReport& r, int status) {
    int n = 0;
    for (const CheckLine& l : r.lines)
        n += l.status == status && !l.label.isEmpty();
    return n;
}

// The result follows the worst line: 0 when no line warns, 1 with warnings only, 2 once any line
// is an error. For example, the case with no OS facts has no warnings and one error, and its
// result is 2.
TEST(SystemCheck, FindingsGiveTheirLinesAndTheResult) {
    const tn::lang::clsMUI mui = english();
    // Without loaded texts no label would match the expected English strings, so the test stops
    // here rather than fail every case.
    ASSERT_GT(mui.LCID(), 0);
    const struct {
        const char* name;
        std::function<void(SystemFacts&)> change;
        int result, warnings, errors;
        QString line; // a line that must be there, "label=value:status"
    } cases[] = {
        {"all there", [](SystemFacts&) {}, 0, 0, 0, QStringLiteral("Operating system=Debian GNU/Linux 13:0")},
        {"Windows 98",
         [](SystemFacts& f) {
             // This OS code is accepted with a warning: the OS line gets status 1 and so does the
             // overall result.
             f.os = SystemFacts::Os{QStringLiteral("WIN98_BETA"), QStringLiteral("Windows 98 Beta")};
         },
         1, 1, 0, QStringLiteral("Operating system=Windows 98 Beta:1")},
        {"Windows Me",
         [](SystemFacts& f) {
             // This OS code raises nothing, so the OS line and the result both stay 0.
             f.os = SystemFacts::Os{QStringLiteral("WINME"), QStringLiteral("Windows Me")};
         },
         0, 0, 0, QStringLiteral("Operating system=Windows Me:0")},
        {"no system facts", [](SystemFacts& f) { f.os.reset(); }, 2, 0, 1,
         QStringLiteral("Operating system=Not found:2")},
        // One red line for the audio components; the decoders and the CD library are still looked at.
        {"no audio components",
         [](SystemFacts& f) {
             f.audio.reset();
             // An empty version string that is still set gives the "Not available" warning. A
             // reset optional gives the "Not found" error instead (see the two-warning cases
             // below).
             f.cdLibraryVersion = QString();
         },
         2, 1, 1, QStringLiteral("Audio CD library=Not available:1")},
        {"versions", [](SystemFacts&) {}, 0, 0, 0,
         QStringLiteral("LAME MP3 encoder=version 3.100 installed:0")},
        {"no tag writer, no WMA encoder",
         [](SystemFacts& f) {
             f.audio->wmpInstalled = false;
             f.audio->wmEncoderInstalled = false;
         },
         1, 2, 0, QStringLiteral("WMA encoder=Not installed:1")},
        {"no decoders",
         [](SystemFacts& f) {
             // The missing-decoder names arrive separated by CRLF and are shown on one line joined
             // by ", ". That line plus the two decoder lines make three warnings.
             f.decoders =
                 SystemFacts::Decoders{false, false, QStringLiteral("MPEG Layer-3 Decoder\r\nWM ASF Reader")};
         },
         1, 3, 0, QStringLiteral("- Missing decoders=MPEG Layer-3 Decoder, WM ASF Reader:1")},
        {"one decoder", [](SystemFacts& f) { f.decoders->wma = false; }, 1, 1, 0,
         QStringLiteral("WMA decoding=Not available:1")},
        // Any error line makes the result an error, however many warnings there are.
        {"one error, two warnings",
         [](SystemFacts& f) {
             // A reset CD library version is the one error ("Not found", status 2). The encoder
             // flag and the MP3 decoder each add a warning.
             f.cdLibraryVersion.reset();
             f.audio->lameInstalled = false;
             f.decoders->mp3 = false;
         },
         2, 2, 1, QStringLiteral("Audio CD library=Not found:2")},
        {"two errors, two warnings",
         [](SystemFacts& f) {
             f.cdLibraryVersion.reset();
             f.os.reset();
             f.audio->lameInstalled = false;
             f.decoders->mp3 = false;
         },
         2, 2, 2, QStringLiteral("LAME MP3 encoder=Not found:1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so one case's changes never reach the next.
        SystemFacts facts = everything();
        c.change(facts);
        const CheckReport r = CheckSystem(facts, mui);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(count(r, CheckWarning), c.warnings) << describe(r).toStdString();
        EXPECT_EQ(count(r, CheckError), c.errors) << describe(r).toStdString();
        // The required line is matched whole against the '|'-split description, so its label,
        // value and status must all agree.
        EXPECT_TRUE(describe(r).split(u'|').contains(c.line)) << describe(r).toStdString();
    }
}

// For a clean, a warning and an error set of facts, this checks the title, the result, the text of
// both summary labels and the summary colour. It also checks that the list holds one row for each
// report line, coloured by that line's status.
TEST(SystemCheck, TheWindowColoursEachValueAndSumsUp) {
    const tn::lang::clsMUI mui = english();
    const struct {
        std::function<void(SystemFacts&)> change;
        int result;
        QString text;
        qint32 colour;
    } cases[] = {
        {[](SystemFacts&) {}, 0, mui.Text(134), 0x000000},
        {[](SystemFacts& f) { f.decoders->wma = false; }, 1, mui.Text(135), 0x225CBE},
        {[](SystemFacts& f) { f.decoders.reset(); }, 2, mui.Text(136), 0x0000FF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        SystemFacts facts = everything();
        c.change(facts);
        sysInfoForm form(mui, facts);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("System Information"));
        EXPECT_EQ(form.result(), c.result);
        EXPECT_EQ(form.msg(0)->text(), c.text);
        EXPECT_EQ(form.msg(1)->text(), c.text);
        EXPECT_EQ(form.msg(0)->palette().color(QPalette::WindowText), tn::color::toQColor(c.colour));
        // The report is computed again from the same facts, so rows and report lines can be
        // compared one to one by index.
        const CheckReport report = CheckSystem(facts, mui);
        ASSERT_EQ(form.llist()->topLevelItemCount(), report.lines.size());
        // Row colours indexed by line status 0, 1, 2. Only the error colour matches the summary
        // colour for the same result.
        const qint32 statusColour[3] = {0x404040, 0x0D88D5, 0x0000FF};
        for (int i = 0; i < report.lines.size(); ++i) {
            const QTreeWidgetItem* item = form.llist()->topLevelItem(i);
            // Blank lines keep a single space, as the list shows them.
            EXPECT_EQ(item->text(0),
                      report.lines[i].label.isEmpty() ? QStringLiteral(" ") : report.lines[i].label);
            EXPECT_EQ(item->foreground(1).color(), tn::color::toQColor(statusColour[report.lines[i].status]));
        }
        form.show();
        // Clicking the button named closeBut must hide the window that was just shown.
        form.findChild<QPushButton*>(QStringLiteral("closeBut"))->click();
        EXPECT_TRUE(form.isHidden());
    }
}

TEST(SystemCheck, ThisMachineIsChecked) {
    // The real components answer; on the build machine the encoders and decoders are linked in.
    const tn::lang::clsMUI mui = english();
    // Depends on the machine the test runs on: every fact must be present and the encoder flag and
    // MP3 decoder set.
    const SystemFacts facts = probeSystem();
    ASSERT_TRUE(facts.os && facts.audio && facts.decoders && facts.cdLibraryVersion);
    EXPECT_TRUE(facts.audio->lameInstalled);
    EXPECT_TRUE(facts.decoders->mp3);
    // A warning result is accepted; only CheckError fails the test.
    EXPECT_NE(CheckSystem(facts, mui).result, CheckError);
}

} // namespace
} // namespace tn::desktop
