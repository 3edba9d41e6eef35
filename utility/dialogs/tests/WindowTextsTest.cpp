// The windows' control keys in resources/lang/English.lang: a language that marks every window text must
// reach every one of them, and the numbered texts the windows fill in must come from the language too.
#include "utility/dialogs/ColorForm.h"
#include "utility/dialogs/ImageForm.h"
#include "utility/dialogs/PrinterForm.h"
#include "utility/net/DownloadForm.h"
#include "utility/net/InfoForm.h"

#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// An empty control name means the window title. Otherwise the control is found by object name and
// its button text, label text or group title is returned. A missing control or an unsupported kind
// returns a bracketed marker, so the failed expectation names the problem.
QString captionOf(QWidget* window, const QString& control) {
    if (control.isEmpty())
        return window->windowTitle();
    QWidget* w = window->findChild<QWidget*>(control);
    if (!w)
        return QStringLiteral("<no control %1>").arg(control);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return QStringLiteral("<no caption>");
}

} // namespace

// Reads the English language file and puts "~" in front of every window caption and every "$91"
// numbered text. It saves the result as language 1031, encodes it into the test home's Lang folder
// and loads it. The language is then applied to the five windows, and each caption is checked for
// the marked text.
TEST(WindowTexts, EveryWindowKeyReachesItsControl) {
    tn::test::TempHome home;
    const QString english = QString::fromUtf8(tn::test::readFile(tn::test::sourceDir() + "/resources/lang/English.lang"));
    // A marked copy: every window text and numbered utility text gets a "~" in front.
    QStringList lines = english.split(QLatin1Char('\n'));
    // Trailing carriage returns are removed, so captured texts end cleanly and the lines can be
    // joined again with CRLF.
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    // The header is replaced so the file declares language 1031. Loading it by that number then
    // proves the texts come from this file, not from built-in English.
    lines[0] = QStringLiteral("TNLF V1.0$1031$Deutsch");
    struct Key {
        QString window, control, text;
    };
    std::vector<Key> keys;
    // Group 2 is empty for a key with no control part, which stands for the window's title.
    const QRegularExpression windowKey(QStringLiteral("^(dwForm|ovInfoForm|bprnForm|bimgForm|bcolorForm)(?:\\.(.+))?\\.Caption=(.*)$"));
    for (QString& line : lines) {
        const auto m = windowKey.match(line);
        if (m.hasMatch()) {
            keys.push_back({m.captured(1), m.captured(2), m.captured(3)});
            // The marker goes right after the first "=", in front of the captured text.
            line = line.left(line.indexOf(QLatin1Char('=')) + 1) + QLatin1Char('~') + m.captured(3);
        } else if (line.startsWith(QLatin1String("$91"))) {
            line.insert(line.indexOf(QLatin1Char('=')) + 1, QLatin1Char('~'));
        }
    }
    // Guards against the pattern matching nothing, which would let the loop below pass without
    // checking anything.
    ASSERT_GE(keys.size(), 30u);
    const QString folder = home.file("Lang");
    QDir().mkpath(folder);
    tn::test::writeFile(home.file("marked.lang"), lines.join(QStringLiteral("\r\n")).toUtf8());
    tn::lang::clsMUI mui;
    ASSERT_TRUE(mui.EncodeLangFile(home.file("marked.lang"), folder + "/Deutsch.lng"));
    mui.setLangFolder(folder);
    mui.setLCID(1031);
    ASSERT_EQ(mui.LCID(), 1031);
    // Confirms the encoded file is active before any window is built.
    ASSERT_EQ(mui.Text(9101), QStringLiteral("~Connecting"));

    tn::net::DownloadForm dw;
    tn::net::InfoForm info;
    tn::dialogs::PrinterForm printer;
    tn::dialogs::ImageForm image;
    tn::dialogs::ColorForm color;
    dw.setLanguage(&mui);
    info.setLanguage(&mui);
    printer.setLanguage(&mui);
    image.setLanguage(&mui);
    color.setLanguage(&mui);
    const std::map<QString, QWidget*> windows = {
        {"dwForm", &dw}, {"ovInfoForm", &info}, {"bprnForm", &printer}, {"bimgForm", &image}, {"bcolorForm", &color}};
    for (const Key& k : keys) {
        SCOPED_TRACE(QString(k.window + "." + k.control).toStdString());
        // at() cannot miss, because the pattern admits only the five window names in the map.
        EXPECT_EQ(captionOf(windows.at(k.window), k.control), QLatin1Char('~') + k.text);
    }
    // The list entries and the status texts come from numbered texts.
    EXPECT_EQ(image.patterns()->itemText(0), QStringLiteral("~Supported Image Files"));
    // Panel 3's entry and the status texts are also expected with the marker, showing they come
    // from numbered texts.
    EXPECT_EQ(color.panels()->itemText(3), QStringLiteral("~Values"));
    info.guiStart();
    EXPECT_EQ(info.status(), QStringLiteral("~Sending request..."));
    info.guiStop();
    EXPECT_EQ(info.status(), QStringLiteral("~Idle"));
}

// With no language set, the windows keep their built-in English texts.
TEST(WindowTexts, WithoutALanguageTheWindowsShowTheirEnglishTexts) {
    tn::net::DownloadForm dw;
    tn::dialogs::ColorForm color;
    dw.setLanguage(nullptr);
    color.setLanguage(nullptr);
    EXPECT_EQ(dw.windowTitle(), QStringLiteral("Download"));
    // Panel 2's entry keeps its English name when there is no language.
    EXPECT_EQ(color.panels()->itemText(2), QStringLiteral("Web-Safe Palette"));
}
