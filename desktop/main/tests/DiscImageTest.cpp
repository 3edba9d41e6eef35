// A disc without a drive, end to end: a BIN/CUE image made with sox is named in TUNARO_CD_IMAGES, and the
// program's own drive list (no test source) offers it. Through the real window's widgets: its node shows the
// CD panel with the image's tracks, the lookup against a loopback CD-database server fills the names, and the
// program's rip wizard rips both tracks to MP3, whose tags (mutagen) and lengths (ffprobe) are checked. It runs
// offscreen and, as a separate test, on a real X server (Xvfb).
#include "desktop/cdpanel/CdPanel.h"
#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/RipWizForm.h"
#include "desktop/cdrip/tests/CddbServer.h"
#include "desktop/main/tests/DeskFixture.h"
#include "shared/lang/MUI.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/controls/OvButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using tn::desktop::CdPanel;

namespace {

// Two tones of 2 and 3 seconds as raw 16-bit little-endian stereo at 44.1 kHz (2352 bytes a sector), one
// BIN file and its CUE sheet; the cue's path.
QString soxDisc(const QString& dir) {
    QDir().mkpath(dir);
    const QString bin = dir + QStringLiteral("/disc.bin");
    QFile out(bin);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    QString cue = QStringLiteral("FILE \"disc.bin\" BINARY\n");
    int sector = 0;
    const struct {
        int seconds;
        int hertz;
    } tones[] = {{2, 440}, {3, 660}};
    for (int i = 0; i < 2; ++i) {
        const QString raw = dir + QStringLiteral("/t%1.raw").arg(i);
        tn::test::DeskFixture::run(QStringLiteral("sox"),
                                   {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                    QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                    QStringLiteral("-L"), QStringLiteral("-t"), QStringLiteral("raw"), raw,
                                    QStringLiteral("synth"), QString::number(tones[i].seconds),
                                    QStringLiteral("sine"), QString::number(tones[i].hertz), QStringLiteral("vol"),
                                    QStringLiteral("0.5")});
        const QByteArray pcm = tn::test::readFile(raw);
        EXPECT_EQ(pcm.size(), qsizetype(tones[i].seconds) * 75 * 2352);
        out.write(pcm);
        cue += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2:%3:%4\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(sector / 75 / 60, 2, 10, QLatin1Char('0'))
                   .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
                   .arg(sector % 75, 2, 10, QLatin1Char('0'));
        sector += int(pcm.size() / 2352);
    }
    out.close();
    const QString cuePath = dir + QStringLiteral("/disc.cue");
    tn::test::writeFile(cuePath, cue.toUtf8());
    return cuePath;
}

struct DiscImageTest : ::testing::Test, tn::test::DeskFixture {
    QByteArray oldImages;
    void SetUp() override {
        oldImages = qgetenv(tn::utility::kCdImagesVariable);
        tn::utility::setCdDriveSource(nullptr); // the program's own drive list
    }
    void TearDown() override {
        form.reset();
        qputenv(tn::utility::kCdImagesVariable, oldImages);
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isEnabled() && w->isVisible()) << w->objectName().toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    QStringList titles(CdPanel* panel) {
        QStringList t;
        for (int i = 0; i < panel->tlist()->topLevelItemCount(); ++i)
            t << panel->tlist()->topLevelItem(i)->text(0) + u'|' + panel->tlist()->topLevelItem(i)->text(1) + u'|' +
                     panel->tlist()->topLevelItem(i)->text(2);
        return t;
    }
    // "Rip all": the wizard is driven through its controls, MP3 into `out` without a subfolder; whether the run
    // finished.
    bool ripAll(CdPanel* panel, const QString& out) {
        bool ripped = false;
        QTimer driver;
        driver.setInterval(50);
        int stage = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* wizard = qobject_cast<tn::desktop::ripWizForm*>(QApplication::activeModalWidget());
            if (!wizard || !wizard->isVisible())
                return;
            if (stage == 0) {
                stage = 1;
                wizard->fType()->setCurrentIndex(0);
                wizard->oFolder()->selectAll();
                QTest::keyClicks(wizard->oFolder(), out);
                if (wizard->chk1()->isChecked() && wizard->chk1()->isEnabled())
                    QTest::mouseClick(wizard->chk1(), Qt::LeftButton, {}, QPoint(8, wizard->chk1()->height() / 2));
                if (wizard->chk2()->isChecked())
                    QTest::mouseClick(wizard->chk2(), Qt::LeftButton, {}, QPoint(8, wizard->chk2()->height() / 2));
                click(wizard->nextBUT()); // page 2: the names
                click(wizard->nextBUT()); // the run
            } else if (stage == 1 && !wizard->running() && wizard->nextBUT()->isEnabled() &&
                       wizard->nextBUT()->Caption() == form->MUI()->Text(110)) {
                stage = 2;
                ripped = true;
                click(wizard->nextBUT()); // Finish
            }
        });
        driver.start();
        click(panel->btRipCD(0));
        driver.stop();
        return ripped;
    }
    // Each file's ID3 frames as mutagen reads them (Python's repr, so a control character shows as its escape)
    // and its duration as ffprobe reads it.
    QJsonObject factsOf(const QStringList& files) {
        return QJsonDocument::fromJson(tn::test::python(QStringLiteral(R"(
import json, subprocess, sys
from mutagen.id3 import ID3
out = {}
for p in sys.argv[1:]:
    t = ID3(p)
    d = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', p],
                       capture_output=True, text=True).stdout.strip()
    out[p] = {'tags': ';'.join(k + '=' + str(t[k]) for k in ['TIT2', 'TPE1', 'TALB', 'TRCK', 'TDRC', 'TCON'] if k in t),
              'raw': ';'.join(k + '=' + repr(str(t[k])) for k in sorted(t.keys())),
              'duration': float(d or -1)}
print(json.dumps(out))
)"), files)).object();
    }
    // The CD-database entry of the disc, its query answered by `match` (category, id and title).
    static QVector<tn::test::Rule> entryRules(const QString& match) {
        return {{QStringLiteral("cddb query"), QStringLiteral("200 misc 0a000502 ") + match + QStringLiteral("\r\n")},
                {QStringLiteral("cddb read misc 0a000502"),
                 QStringLiteral("210 misc 0a000502 entry\r\nTTITLE0=Low A\r\nTTITLE1=High E\r\nDYEAR=2024\r\n"
                                "DGENRE=Ambient\r\n.\r\n")}};
    }
    // The window started and shown.
    bool showWindow() {
        if (!start())
            return false;
        form->resize(1000, 640);
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }
    // Opens the disc's node and waits for its panel.
    CdPanel* openDisc() {
        QTreeWidgetItem* discNode = node(QStringLiteral("_cdi1"));
        EXPECT_NE(discNode, nullptr);
        if (!discNode)
            return nullptr;
        QTreeWidget* tree = form->tv1();
        tree->scrollToItem(discNode);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(discNode).center());
        CdPanel* panel = form->acdFrame();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isHidden(); }, 10000));
        return panel;
    }
};

} // namespace

TEST_F(DiscImageTest, TheImageIsShownLookedUpAndRippedToTaggedMp3s) {
    const QString cue = soxDisc(home.file(QStringLiteral("image")));
    qputenv(tn::utility::kCdImagesVariable, (home.file(QStringLiteral("missing.cue")) + u':' + cue).toLocal8Bit());
    ASSERT_EQ(tn::utility::audioCdDrives(), QStringList{cue}); // a name that is no file is not offered

    tn::test::CddbServer server(home, entryRules(QStringLiteral("Tone Band / Test Tones")));
    const QString out = home.file(QStringLiteral("ripped"));
    QDir().mkpath(out);
    ASSERT_TRUE(showWindow());

    // The disc's node, clicked in the tree, shows the panel with the image's two tracks.
    CdPanel* panel = openDisc();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(titles(panel), (QStringList{QStringLiteral("Track 1|01|0:02"), QStringLiteral("Track 2|02|0:03")}));
    EXPECT_EQ(panel->cdiTracks()->text(), QStringLiteral("2"));
    const QString shots = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-main");
    QDir().mkpath(shots);
    const QString platform = QGuiApplication::platformName() == u"xcb" ? QStringLiteral("-xcb") : QString();
    EXPECT_TRUE(form->grab().save(shots + QStringLiteral("/cdimage") + platform + QStringLiteral(".png")));

    // The lookup window runs against the server of the settings and fills the names.
    click(panel->btGetCDInfo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 30000));
    EXPECT_EQ(titles(panel), (QStringList{QStringLiteral("Low A|01|0:02"), QStringLiteral("High E|02|0:03")}));
    EXPECT_EQ(panel->cdiArtist()->text() + u'|' + panel->cdiAlbum()->text() + u'|' + panel->cdiYear()->text(),
              QStringLiteral("Tone Band|Test Tones|2024"));
    EXPECT_EQ(panel->cdiGenre()->currentText(), QStringLiteral("Ambient"));
    EXPECT_EQ(server.commands().value(0).section(u' ', 0, 1), QStringLiteral("cddb query"));
    EXPECT_EQ(server.commands().value(1), QStringLiteral("cddb read misc 0a000502"));

    ASSERT_TRUE(ripAll(panel, out));

    const QStringList files{out + QStringLiteral("/01 - Low A.mp3"), out + QStringLiteral("/02 - High E.mp3")};
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("01 - Low A.mp3"),
                                                                            QStringLiteral("02 - High E.mp3")}));
    const QJsonObject facts = factsOf(files);
    const QStringList expected{
        QStringLiteral("TIT2=Low A;TPE1=Tone Band;TALB=Test Tones;TRCK=1;TDRC=2024;TCON=Ambient"),
        QStringLiteral("TIT2=High E;TPE1=Tone Band;TALB=Test Tones;TRCK=2;TDRC=2024;TCON=Ambient")};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QJsonObject f = facts.value(files[i]).toObject();
        EXPECT_EQ(f.value(QStringLiteral("tags")).toString(), expected[i]);
        EXPECT_NEAR(f.value(QStringLiteral("duration")).toDouble(), 2.0 + i, 0.1);
    }
}

// A CD-database answer with a C1 control character (CSI, 0x9B in Latin-1) in the artist is refused whole, with
// the bad-reply message: the panel keeps the disc's own names, and the ripped files' tags (mutagen) hold none of
// the answer.
TEST_F(DiscImageTest, AnAnswerWithAC1ControlReachesNeitherPanelNorTags) {
    const QString cue = soxDisc(home.file(QStringLiteral("image")));
    qputenv(tn::utility::kCdImagesVariable, cue.toLocal8Bit());
    tn::test::CddbServer server(home, entryRules(QStringLiteral("Die\u009b2JBand / Test Tones")));
    const QString out = home.file(QStringLiteral("ripped"));
    QDir().mkpath(out);
    ASSERT_TRUE(showWindow());
    CdPanel* panel = openDisc();
    ASSERT_NE(panel, nullptr);

    // The lookup's message box is read and closed as a user would.
    QString shown;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start();
    click(panel->btGetCDInfo());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 30000));
    closer.stop();
    EXPECT_EQ(shown, form->MUI()->Text(84) + u'\n' + form->MUI()->Text(88));
    EXPECT_EQ(server.commands().size(), 1); // the entry was not read
    EXPECT_EQ(titles(panel), (QStringList{QStringLiteral("Track 1|01|0:02"), QStringLiteral("Track 2|02|0:03")}));
    EXPECT_EQ(panel->cdiArtist()->text(), QString());

    ASSERT_TRUE(ripAll(panel, out));
    const QStringList files{out + QStringLiteral("/01 - Track 1.mp3"), out + QStringLiteral("/02 - Track 2.mp3")};
    const QJsonObject facts = factsOf(files);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        const QString raw = facts.value(f).toObject().value(QStringLiteral("raw")).toString();
        EXPECT_FALSE(raw.isEmpty());
        EXPECT_FALSE(raw.contains(QStringLiteral("\\x9b")) || raw.contains(QStringLiteral("Band"))) << raw.toStdString();
    }
}
