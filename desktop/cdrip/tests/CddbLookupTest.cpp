/*
 * Tests the CDDB reply parsers directly and runs the lookup window end to end against a local
 * CddbServer. The server is configured with rules, each of which matches a command by its leading
 * text and gives a reply, optionally with a mode such as endless, stall, trickle, huge or
 * status500. Parser tests feed raw bytes to ParseQueryReply and ParseReadReply and check the
 * failure kind and the fields parsed. Lookup tests use a fresh TempHome for their settings and the
 * server log, run the window until it emits finished, and check LookupSucceeded, the CDI_
 * accessors, the messages passed to showMessage and the requests and commands the server received.
 */
#include "desktop/cdrip/CddbForm.h"
#include "desktop/cdrip/CddbReply.h"
#include "desktop/cdrip/tests/CddbServer.h"
#include "desktop/services/AppSettings.h"
#include "shared/lang/MUI.h"

#include "tests/support/TestHome.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tn::desktop;
using tn::test::CddbServer;
using tn::test::Rule;

namespace {

// Texts come from the built language folder with LCID 1033, so the tests compare messages against
// the same mui.Text values the window shows.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

struct Outcome {
    bool succeeded = false;
    QStringList messages;
};

// Runs the window to its end; `whenOffered` acts on the selection panel.
Outcome runLookup(cddbForm& form, const std::function<void(cddbForm&)>& whenOffered = {}) {
    Outcome out;
    // Each message is recorded as "title|text", which is the format the failure tests compare
    // against.
    form.showMessage = [&](const QString& text, const QString& title) { out.messages << title + u'|' + text; };
    QObject::connect(&form, &cddbForm::selectionOffered, &form, [&] {
        if (whenOffered)
            whenOffered(form);
    });
    // The spy is made before show because the window may finish while it is still being shown; the
    // wait is skipped when that has already happened.
    QSignalSpy done(&form, &QDialog::finished);
    form.show();
    EXPECT_TRUE(done.count() > 0 || done.wait(60000));
    out.succeeded = form.LookupSucceeded;
    return out;
}

// A CDDB query command: disc id 10016203, 3 tracks at frame offsets 150, 7800 and 22950, and a
// length of 356 seconds.
const QString kQuery = QStringLiteral("cddb query 10016203 3 150 7800 22950 356");

// Builds a 210 read reply whose DTITLE is never used, because artist and album come from the
// match; titles are numbered from TTITLE0 and the reply ends with the "." line.
QString entry(const QString& year, const QString& genre, const QStringList& titles) {
    QString text = QStringLiteral("210 rock 10016203 CD database entry follows\r\n# xmcd\r\nDTITLE=ignored / ignored\r\n");
    for (int i = 0; i < titles.size(); ++i)
        text += QStringLiteral("TTITLE%1=%2\r\n").arg(i).arg(titles[i]);
    text += QStringLiteral("DYEAR=%1\r\nDGENRE=%2\r\n.\r\n").arg(year, genre);
    return text;
}

} // namespace

TEST(CddbReplies, QueryRepliesByStatus) {
    struct Case {
        const char* name;
        QByteArray reply;
        CddbFailure failure;
        int matches;
    };
    // 120 listed matches with ids 1000 to 1077 in hex, of which only 98 are expected to be kept.
    QByteArray many = "211 Found inexact matches, list follows\r\n";
    for (int i = 0; i < 120; ++i)
        many += "misc " + QByteArray::number(0x1000 + i, 16) + " Artist " + QByteArray::number(i) + " / Album\r\n";
    many += ".\r\n";
    // In "inexact" the blank line is skipped and the line after "." is ignored, giving 2 matches.
    // In "garbled lines dropped" lines without three fields, with a non-hex id, with a category
    // split by a space or longer than 9000 bytes are dropped, and the bell after the end does not
    // refuse the answer, leaving only the folk line. A reply without a space after the status, or
    // a 200 without an id, is a bad reply.
    const Case cases[] = {
        {"exact", "200 rock 10016203 Band / Record\r\n", CddbFailure::None, 1},
        {"inexact", "211 close\r\nrock 0a0b0c0d A / B\r\n\r\njazz 0a0b0c0e C / D\r\n.\r\nrock 0a0b0c0f E / F\r\n",
         CddbFailure::None, 2},
        {"several exact", "210 exact\nrock 0a0b0c0d A / B\nblues 0a0b0c0e C / D\n.\n", CddbFailure::None, 2},
        {"one exact in a list", "210 exact\r\nrock 0a0b0c0d A / B\r\n.\r\n", CddbFailure::None, 1},
        {"98 of 120 offered", many, CddbFailure::None, 98},
        {"garbled lines dropped",
         "211 x\r\n\xff\xfe\r\nrock\r\nrock zz-not-hex title\r\nro ck 1234 T\r\n" + QByteArray(9000, 'a') +
             "\r\nfolk 0a0b0c0d Good / One\r\n.\r\n\x07 after the end\r\n",
         CddbFailure::None, 1},
        // Control characters refuse the whole answer, as they refuse an entry: in the one match, in a line of a
        // list beside good ones, in a line too long to be read.
        {"control characters in the match", "200 rock 10016203 Fjord\x1b[31m Ensemble / Winter\x07 Harbour\r\n",
         CddbFailure::BadReply, 0},
        {"control characters in a listed match",
         "211 x\r\nrock 0a0b0c0d Good / One\r\njazz 0a0b0c0e Bad\x1b[2J / Two\r\n.\r\n", CddbFailure::BadReply, 0},
        {"control characters in the status line", "211 close\x07\r\nrock 0a0b0c0d Good / One\r\n.\r\n",
         CddbFailure::BadReply, 0},
        {"control characters in an over-long line",
         "210 x\r\n" + QByteArray(9000, '\x01') + "\r\nrock 0a0b0c0d Good / One\r\n.\r\n", CddbFailure::BadReply, 0},
        // The answer is Latin-1: its C1 controls (CSI 0x9B, NEL 0x85) refuse it as the C0 ones do.
        {"CSI in the match", "200 rock 10016203 Die\x9b" "2JBand / Record\r\n", CddbFailure::BadReply, 0},
        {"NEL in a listed match", "211 x\r\nrock 0a0b0c0d Good / One\r\njazz 0a0b0c0e Two\x85Lines / B\r\n.\r\n",
         CddbFailure::BadReply, 0},
        {"DEL and C1 at its edges", "200 rock 10016203 A\x7f\x80\x9f / B\r\n", CddbFailure::BadReply, 0},
        {"list without a usable line", "211 x\r\n.\r\n", CddbFailure::NoMatch, 0},
        {"no match", "202 No match found\r\n", CddbFailure::NoMatch, 0},
        {"empty", "  \r\n", CddbFailure::EmptyReply, 0},
        {"error status", "500 Command syntax error\r\n", CddbFailure::BadReply, 0},
        {"html page", "<html><body>Not found</body></html>", CddbFailure::BadReply, 0},
        {"no space after status", "200\r\n", CddbFailure::BadReply, 0},
        {"200 without disc id", "200 rock\r\n", CddbFailure::BadReply, 0},
    };
    // SCOPED_TRACE names the failing case in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CddbQueryAnswer a = ParseQueryReply(c.reply);
        EXPECT_EQ(a.failure, c.failure);
        EXPECT_EQ(a.matches.size(), c.matches);
    }
    // The trailing space after the album is trimmed.
    const CddbQueryAnswer exact = ParseQueryReply("200 rock 10016203 Some Band / The Record \r\n");
    ASSERT_TRUE(exact.single());
    EXPECT_EQ(exact.matches[0].Category, QStringLiteral("rock"));
    EXPECT_EQ(exact.matches[0].DiscID, QStringLiteral("10016203"));
    EXPECT_EQ(exact.matches[0].Artist, QStringLiteral("Some Band"));
    EXPECT_EQ(exact.matches[0].Album, QStringLiteral("The Record"));
    // Latin-1 letters beside them stay: the byte after the C1 block is a no-break space, then accents.
    const CddbQueryAnswer latin = ParseQueryReply("200 rock 10016203 Die\xa0\xc4rzte / \xdf\xff\r\n");
    ASSERT_TRUE(latin.single());
    EXPECT_EQ(latin.matches[0].Artist, QString::fromUtf8("Die\u00a0\u00c4rzte"));
    EXPECT_EQ(latin.matches[0].Album, QString::fromUtf8("\u00df\u00ff"));
    // Without " / " the whole title is used for both artist and album.
    const CddbQueryAnswer noSlash = ParseQueryReply("200 misc 0a0b0c0d Only A Title\r\n");
    ASSERT_TRUE(noSlash.single());
    EXPECT_EQ(noSlash.matches[0].Artist, QStringLiteral("Only A Title"));
    EXPECT_EQ(noSlash.matches[0].Album, QStringLiteral("Only A Title"));
}

TEST(CddbReplies, EntryTitlesYearAndGenre) {
    // The artist set before the read must survive it, since a read reply does not set the artist.
    CDI_DISCINFO disc;
    disc.Artist = QStringLiteral("From the match");
    // Repeated TTITLE0 lines are joined ("First " + "and more"), keywords match in any case,
    // TTITLE100 and the zero-padded TTITLE01 name no track, the 5000-byte title is dropped, the
    // Latin-1 bytes decode to accented letters, and the line after "." is ignored.
    const QByteArray reply = "210 rock 10016203 entry\r\n# comment\r\nDTITLE=X / Y\r\nTTITLE0=First \r\n"
                             "ttitle1=second in small letters\r\nTTITLE0=and more\r\nTTITLE100=ignored\r\n"
                             "TTITLE01=leading zero names no track\r\nDYEAR= 19991 \r\nDGENRE= Prog Rock \r\n"
                             "TTITLE2=" + QByteArray(5000, 'x') + "\r\nTTITLE3=\xe9t\xe9\r\n.\r\nTTITLE4=after the end\r\n";
    ASSERT_EQ(ParseReadReply(reply, disc), CddbFailure::None);
    EXPECT_EQ(disc.TrackCount, 3);
    EXPECT_EQ(disc.Tracks[0].Title, QStringLiteral("First and more"));
    EXPECT_EQ(disc.Tracks[0].Number, 1);
    EXPECT_EQ(disc.Tracks[1].Title, QStringLiteral("second in small letters"));
    EXPECT_TRUE(disc.Tracks[2].Title.isEmpty()); // an over-long line is dropped whole
    EXPECT_EQ(disc.Tracks[3].Title, QString::fromUtf8("\u00e9t\u00e9"));
    // The trimmed year " 19991 " is expected to give only "1999".
    EXPECT_EQ(disc.Year, QStringLiteral("1999"));
    EXPECT_EQ(disc.GenreDesc, QStringLiteral("Prog Rock"));
    EXPECT_EQ(disc.Artist, QStringLiteral("From the match"));

    // Continuations stop growing a title at its bound.
    QByteArray longTitle = "210 x\r\n";
    for (int i = 0; i < 50; ++i)
        longTitle += "TTITLE0=" + QByteArray(1000, 'y') + "\r\n";
    longTitle += ".\r\n";
    ASSERT_EQ(ParseReadReply(longTitle, disc), CddbFailure::None);
    EXPECT_EQ(disc.Tracks[0].Title.size(), kMaxCddbTitle);

    // An error status is a bad reply, while no bytes at all is an empty reply.
    EXPECT_EQ(ParseReadReply("401 No such CD entry\r\n", disc), CddbFailure::BadReply);
    EXPECT_EQ(ParseReadReply("", disc), CddbFailure::EmptyReply);
}

// Entries that break the format are refused whole, and the disc keeps what it held: a reply cut short (no
// "." line), a line without "=", a year that is no number, control characters in a title (also in one too long
// to be read), a match list cut short.
TEST(CddbReplies, MalformedEntriesAreRefusedWhole) {
    // A valid status line and one good title, so each case below fails only because of what it
    // adds.
    const QByteArray head = "210 rock 10016203 entry\r\nTTITLE0=Fine\r\n";
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"no end", head + "TTITLE1=Also fine\r\nDYEAR=1999\r\n"},
        {"no end, only the status", "210 rock 10016203 entry\r\n"},
        {"title line without =", head + "DTITLE Band / Record\r\n.\r\n"},
        {"bare word", head + "TTITLE1\r\n.\r\n"},
        {"year not a number", head + "DYEAR=abc\r\n.\r\n"},
        {"year with a sign", head + "DYEAR=-1999\r\n.\r\n"},
        {"control characters", head + "TTITLE1=" + QByteArray(5000, '\x01') + "\r\n.\r\n"},
        {"one control character", head + "TTITLE1=bell\x07\r\n.\r\n"},
        {"CSI in a title", head + "TTITLE1=Die\x9b" "2JBand\r\n.\r\n"},
        {"NEL in a genre", head + "DGENRE=Rock\x85Pop\r\n.\r\n"},
        {"C1 in a year", head + "DYEAR=19\x90" "99\r\n.\r\n"},
        {"nul in a genre", head + "DGENRE=Ro" + QByteArray(1, '\0') + "ck\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDI_DISCINFO disc;
        // The disc is preset with values a successful parse would change; the checks that follow
        // show that a refused reply changes none of them.
        disc.Year = QStringLiteral("kept");
        disc.Tracks[0].Title = QStringLiteral("Track 1");
        disc.TrackCount = 1;
        EXPECT_EQ(ParseReadReply(c.reply, disc), CddbFailure::BadReply);
        EXPECT_EQ(disc.Year, QStringLiteral("kept"));
        EXPECT_EQ(disc.Tracks[0].Title, QStringLiteral("Track 1"));
        EXPECT_EQ(disc.Tracks[1].Title, QString());
        EXPECT_EQ(disc.TrackCount, 1);
    }
    // What the format allows stays allowed: comments, empty lines, an empty year, tabs, unknown keywords.
    CDI_DISCINFO disc;
    ASSERT_EQ(ParseReadReply(head + "# Track frame offsets:\r\n#\t150\r\n\r\nDYEAR=\r\nEXTT0=\r\n"
                                    "PLAYORDER=\r\nTTITLE1=a\tb\r\n.\r\n",
                             disc),
              CddbFailure::None);
    // TTITLE0 and TTITLE1 give two tracks, and the tab inside a title is kept.
    EXPECT_EQ(disc.TrackCount, 2);
    EXPECT_EQ(disc.Tracks[1].Title, QStringLiteral("a\tb"));
    EXPECT_EQ(disc.Year, QString());

    // A match list without its "." line is refused, as a read reply without one is.
    EXPECT_EQ(ParseQueryReply("211 close\r\nrock 0a0b0c0d A / B\r\n").failure, CddbFailure::BadReply);
}

TEST(CddbLookup, OneExactMatchIsReadAndOffered) {
    tn::test::TempHome home;
    CddbServer server(home, {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 Some Band / The Record\r\n")},
                             {QStringLiteral("cddb read rock 10016203"),
                              entry(QStringLiteral("1999"), QStringLiteral("Rock & Roll"),
                                    {QStringLiteral("One"), QStringLiteral("Two & Three"), QStringLiteral("Four")})}});
    const auto mui = english();
    cddbForm form(mui);
    // The trailing "&x" checks that an ampersand inside the command is encoded as %26 and so does
    // not start a new field.
    form.setCDDBQuery(kQuery + QStringLiteral("&x"));
    const Outcome out = runLookup(form);
    EXPECT_TRUE(out.succeeded);
    EXPECT_TRUE(out.messages.isEmpty()) << out.messages.join(u'\n').toStdString();
    EXPECT_EQ(form.CDI_ARTIST(), QStringLiteral("Some Band"));
    EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("The Record"));
    EXPECT_EQ(form.CDI_YEAR(), QStringLiteral("1999"));
    EXPECT_EQ(form.CDI_GENREDESC(), QStringLiteral("Rock & Roll"));
    EXPECT_EQ(form.CDI_CATEGORY(), QStringLiteral("rock"));
    EXPECT_EQ(form.CDI_TRACKCOUNT(), 3);
    EXPECT_EQ(form.CDI_TRACK(1), QStringLiteral("Two & Three"));
    // Track indexes past the bound throw std::out_of_range instead of returning an empty title.
    EXPECT_THROW(form.CDI_TRACK(100), std::out_of_range);

    const QStringList requests = server.requests();
    // One request for the query and one for the read of the single match.
    ASSERT_EQ(requests.size(), 2);
    // Spaces and the ampersand of the command are percent-encoded; the fields stand in their order.
    EXPECT_TRUE(requests[0].startsWith(QStringLiteral("/~cddb/cddb.cgi application/x-www-form-urlencoded cmd=cddb%20query%2010016203%203%20150%207800%2022950%20356%26x&hello=anonymous+tunaro+Tunaro+1.0&proto=5")))
        << requests[0].toStdString();
    // The read names the match's category and id, in that order.
    EXPECT_EQ(server.commands().value(1), QStringLiteral("cddb read rock 10016203"));
}

TEST(CddbLookup, CandidateListsAreReadAndChosenFrom) {
    // Lists with status 211 and with 210 are both offered as a choice.
    for (const char* status : {"211", "210"}) {
        SCOPED_TRACE(status);
        tn::test::TempHome home;
        // The "new age" line cannot be parsed as a match, so only two rows appear.
        CddbServer server(
            home, {{QStringLiteral("cddb query"),
                    QLatin1String(status) + QStringLiteral(" matches follow\r\nrock 0a0b0c0d First / Album One\r\n"
                                                           "new age 12345678 garbled\r\njazz 0a0b0c0e Second / Album Two\r\n.\r\n")},
                   {QStringLiteral("cddb read rock 0a0b0c0d"), entry(QStringLiteral("2001"), QStringLiteral("Rock"), {QStringLiteral("R1")})},
                   {QStringLiteral("cddb read jazz 0a0b0c0e"),
                    entry(QStringLiteral("2002"), QStringLiteral("Jazz"), {QStringLiteral("J1"), QStringLiteral("J2")})}});
        const auto mui = english();
        cddbForm form(mui);
        form.setCDDBQuery(kQuery);
        const Outcome out = runLookup(form, [](cddbForm& f) {
            ASSERT_EQ(f.llist()->topLevelItemCount(), 2);
            EXPECT_EQ(f.llist()->topLevelItem(1)->text(2), QStringLiteral("Jazz"));
            // The first row is chosen and read; the second is read when it is chosen.
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.candidateRead(0); }, 30000));
            EXPECT_FALSE(f.candidateRead(1));
            f.llist()->setCurrentItem(f.llist()->topLevelItem(1));
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.candidateRead(1); }, 30000));
            EXPECT_EQ(f.tlAlbum()->text(), QStringLiteral("Album/Year: Album Two (2002)\nArtist:Second\nGenre: Jazz"));
            ASSERT_EQ(f.tlist()->count(), 2);
            EXPECT_EQ(f.tlist()->item(1)->text(), QStringLiteral("02 - J2"));
            f.okClicked();
        });
        EXPECT_TRUE(out.succeeded);
        EXPECT_TRUE(out.messages.isEmpty());
        EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("Album Two"));
        EXPECT_EQ(form.CDI_TRACKCOUNT(), 2);
        EXPECT_EQ(form.CDI_TRACK(0), QStringLiteral("J1"));
        // The first row is read on its own and the second when it is chosen; OK then reads nothing
        // more.
        EXPECT_EQ(server.commands().size(), 3); // the query and one read per chosen candidate
    }
}

// A candidate whose entry is malformed is named as a bad reply and never taken, not even by OK; another row
// still can be.
TEST(CddbLookup, ACandidateWhoseEntryIsMalformedIsNotTaken) {
    tn::test::TempHome home;
    // The first candidate's entry has the year "abc", so its read is refused.
    CddbServer server(home, {{QStringLiteral("cddb query"),
                              QStringLiteral("211 x\r\nrock 0a0b0c0d A / Broken\r\njazz 0a0b0c0e B / Good\r\n.\r\n")},
                             {QStringLiteral("cddb read rock 0a0b0c0d"),
                              QStringLiteral("210 rock 0a0b0c0d\r\nTTITLE0=\r\nDYEAR=abc\r\n.\r\n")},
                             {QStringLiteral("cddb read jazz 0a0b0c0e"),
                              entry(QStringLiteral("2002"), QStringLiteral("Jazz"), {QStringLiteral("J1")})}});
    const auto mui = english();
    cddbForm form(mui);
    form.setCDDBQuery(kQuery);
    int refused = 0;
    const Outcome out = runLookup(form, [&](cddbForm& f) {
        // Wraps the recording seam to count refusals while still recording each message.
        const auto shown = f.showMessage;
        f.showMessage = [&, shown](const QString& text, const QString& title) {
            ++refused;
            shown(text, title);
        };
        // The first refusal comes from the automatic read of the first row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return refused == 1; }, 30000));
        EXPECT_FALSE(f.candidateRead(0));
        // OK on the refused row shows a second message and leaves the window open with an empty
        // track list.
        QTest::mouseClick(f.findChild<QAbstractButton*>(QStringLiteral("okBut")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return refused == 2; }, 30000));
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.tlist()->count() == 0);
        f.llist()->setCurrentItem(f.llist()->topLevelItem(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.candidateRead(1); }, 30000));
        QTest::mouseClick(f.findChild<QAbstractButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    EXPECT_TRUE(out.succeeded);
    ASSERT_EQ(out.messages.size(), 2);
    // Title 89, then text 84 and text 88 on a second line.
    EXPECT_EQ(out.messages[0], mui.Text(89) + u'|' + mui.Text(84) + u'\n' + mui.Text(88));
    EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("Good"));
    EXPECT_EQ(form.CDI_YEAR(), QStringLiteral("2002"));
    EXPECT_EQ(form.CDI_TRACK(0), QStringLiteral("J1"));
}

// A match list of 120 lines offers 98 rows at once: only the candidates the user chooses are read, and OK
// pressed while the chosen one is still being read takes it once it has been.
TEST(CddbLookup, ALongMatchListShowsAtOnceAndReadsWhatIsChosen) {
    tn::test::TempHome home;
    QString list = QStringLiteral("211 matches follow\r\n");
    // Ids run from 0a000001 to 0a000078 in hex; only 98 of these lines become rows.
    for (int i = 1; i <= 120; ++i)
        list += QStringLiteral("rock %1 Band %2 / Album %2\r\n").arg(0x0a000000 + i, 8, 16, QLatin1Char('0')).arg(i);
    list += QStringLiteral(".\r\n");
    CddbServer server(home, {{QStringLiteral("cddb query"), list},
                             {QStringLiteral("cddb read rock 0a000032"),
                              entry(QStringLiteral("2050"), QStringLiteral("Rock"), {QStringLiteral("Fifty")})},
                             {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QStringLiteral("Any")})}});
    const auto mui = english();
    cddbForm form(mui);
    form.setCDDBQuery(kQuery);
    int commandsWhenOffered = -1;
    const Outcome out = runLookup(form, [&](cddbForm& f) {
        commandsWhenOffered = int(server.commands().size());
        ASSERT_EQ(f.llist()->topLevelItemCount(), 98);
        // Row 49 is the 50th row, whose id is 0a000032.
        QTreeWidgetItem* row = f.llist()->topLevelItem(49);
        f.llist()->scrollToItem(row);
        // Scrolled first, so the centre of the row's rectangle lies inside the viewport when
        // clicked.
        QTest::mouseClick(f.llist()->viewport(), Qt::LeftButton, {}, f.llist()->visualItemRect(row).center());
        EXPECT_EQ(f.llist()->currentItem(), row);
        QTest::mouseClick(f.findChild<QAbstractButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    // When the rows are offered, no more than the first row's read may have started.
    EXPECT_LE(commandsWhenOffered, 2); // the query, perhaps already the first row's read
    EXPECT_TRUE(out.succeeded);
    EXPECT_TRUE(out.messages.isEmpty()) << out.messages.join(u'\n').toStdString();
    EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("Album 50"));
    EXPECT_EQ(form.CDI_YEAR(), QStringLiteral("2050"));
    EXPECT_EQ(form.CDI_TRACK(0), QStringLiteral("Fifty"));
    const QStringList commands = server.commands();
    EXPECT_LE(commands.size(), 3) << commands.join(u'\n').toStdString();
    // OK pressed during the read of row 50 waits for that read, so its command is the last one.
    EXPECT_EQ(commands.last(), QStringLiteral("cddb read rock 0a000032"));
}

// A reply that never ends: the lookup gives up at the size cap, or when the user cancels, and closes the
// connection, so the download stops with it.
TEST(CddbLookup, AnAbortedExchangeClosesItsConnection) {
    const auto mui = english();
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "over the cap");
        tn::test::TempHome home;
        // An endless reply with no text; with cancel false, the size cap ends it.
        CddbServer server(home, {{QStringLiteral("cddb query"), QString(), QStringLiteral("endless")}});
        cddbForm form(mui);
        form.setCDDBQuery(kQuery);
        QStringList messages;
        bool closedWhileShown = false;
        // Waits inside the message for the server to see its client closed, as a modal box would
        // keep events running, to prove the connection closed before the message.
        form.showMessage = [&](const QString& text, const QString&) {
            messages << text;
            // As a message box would, this waits for the user while events run.
            closedWhileShown = QTest::qWaitFor([&] { return server.clientClosed(); }, 15000);
        };
        QSignalSpy done(&form, &QDialog::finished);
        form.show();
        if (cancel) {
            // Cancel is clicked only once the query request has arrived, so it interrupts an
            // exchange in progress.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20000));
            QTest::mouseClick(form.findChild<QAbstractButton*>(QStringLiteral("cancelBUT")), Qt::LeftButton);
        }
        ASSERT_TRUE(done.count() > 0 || done.wait(60000));
        EXPECT_FALSE(form.LookupSucceeded);
        // Reaching the cap gives one message and cancelling gives none.
        EXPECT_EQ(messages.size(), cancel ? 0 : 1);
        EXPECT_EQ(closedWhileShown, !cancel); // the download stopped before the message, not after it
        // The server finds its client gone while the window (and the program) are still there.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientClosed(); }, 30000));
    }
}

TEST(CddbLookup, FailuresEndTheLookupWithTheirMessage) {
    struct Case {
        const char* name;
        QVector<Rule> rules;
        // Message numbers from mui: the expected text, then the expected title.
        int text, title;
    };
    // Every failure ends the lookup with one message. An unusable answer, an unreadable entry and
    // control characters all give text 88 under title 89, an empty or stalled reply gives 85 under
    // 86, and no match gives 87 as both text and title.
    const Case cases[] = {
        {"no match", {{QStringLiteral("cddb query"), QStringLiteral("202 No match\r\n")}}, 87, 87},
        {"error status", {{QStringLiteral("cddb query"), QStringLiteral("500 Syntax error\r\n")}}, 88, 89},
        {"server error page", {{QStringLiteral("cddb query"), QStringLiteral("<html>oops</html>"), QStringLiteral("status500")}}, 88, 89},
        {"empty reply", {{QStringLiteral("cddb query"), QString()}}, 85, 86},
        {"stall", {{QStringLiteral("cddb query"), QString(), QStringLiteral("stall")}}, 85, 86},
        {"oversized", {{QStringLiteral("cddb query"), QString(), QStringLiteral("huge")}}, 88, 89},
        {"entry not readable",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), QStringLiteral("401 No such entry\r\n")}},
         88, 89},
        {"entry cut short",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), QStringLiteral("210 rock 10016203\r\nTTITLE0=One\r\nDYEAR=1999\r\n")}},
         88, 89},
        {"entry with a broken line",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), QStringLiteral("210 rock 10016203\r\nDTITLE A / B\r\nTTITLE0=One\r\n.\r\n")}},
         88, 89},
        {"entry whose year is no number",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("abc"), QStringLiteral("Rock"), {QStringLiteral("One")})}},
         88, 89},
        // The disc on show and in the tags would carry them: the answer is refused, whatever the entry read
        // after it holds.
        {"match with control characters",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 Fjord\x1b[31m Ensemble / Winter\x07 Harbour\r\n")},
          {QStringLiteral("cddb read"), QStringLiteral("210 rock 10016203\r\nTTITLE0=One\r\nDYEAR=1999\r\n.\r\n")}},
         88, 89},
        {"match list with control characters",
         {{QStringLiteral("cddb query"),
           QStringLiteral("211 x\r\nrock 0a0b0c0d Fjord\x1b[31m Ensemble / Winter\x07 Harbour\r\njazz 0a0b0c0e B / Good\r\n.\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QStringLiteral("One")})}},
         88, 89},
        {"match with a C1 control",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 Die\u009b2JBand / Winter Harbour\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QStringLiteral("One")})}},
         88, 89},
        {"match list with a C1 control",
         {{QStringLiteral("cddb query"),
           QStringLiteral("211 x\r\nrock 0a0b0c0d Two\u0085Lines / B\r\njazz 0a0b0c0e B / Good\r\n.\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QStringLiteral("One")})}},
         88, 89},
        {"entry with a C1 control",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QStringLiteral("Die\u009b2JBand")})}},
         88, 89},
        {"entry whose title is control characters",
         {{QStringLiteral("cddb query"), QStringLiteral("200 rock 10016203 A / B\r\n")},
          {QStringLiteral("cddb read"), entry(QStringLiteral("1999"), QStringLiteral("Rock"), {QString(5000, QChar(0x1b))})}},
         88, 89},
    };
    const auto mui = english();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tn::test::TempHome home;
        CddbServer server(home, c.rules);
        cddbForm form(mui);
        // Only the stalled exchange has to wait for the time-out; the others must end on their own,
        // however slowly a loaded machine delivers the reply.
        form.setRequestTimeout(QString::fromLatin1(c.name) == QLatin1String("stall") ? 700 : 30000);
        form.setCDDBQuery(kQuery);
        const Outcome out = runLookup(form);
        EXPECT_FALSE(out.succeeded);
        ASSERT_EQ(out.messages.size(), 1);
        // Each message is the title, then text 84 and the case's own text on a second line.
        EXPECT_EQ(out.messages[0], mui.Text(c.title) + u'|' + mui.Text(84) + u'\n' + mui.Text(c.text));
    }
}

TEST(CddbLookup, NoServerAndCancelEndQuietlyOrOnce) {
    const auto mui = english();
    {
        tn::test::TempHome home;
        // Points the server setting at a loopback port given by freeLoopbackPort, so the lookup
        // fails and shows one message.
        WriteAppSetting(QLatin1String(kCddbServerSetting),
                        QStringLiteral("127.0.0.1:%1").arg(tn::test::freeLoopbackPort(1)));
        cddbForm form(mui);
        form.setCDDBQuery(kQuery);
        const Outcome out = runLookup(form);
        EXPECT_FALSE(out.succeeded);
        EXPECT_EQ(out.messages.size(), 1);
    }
    {
        // Cancel during a stalled exchange ends at once, without a message.
        tn::test::TempHome home;
        CddbServer server(home, {{QStringLiteral("cddb query"), QString(), QStringLiteral("stall")}});
        cddbForm form(mui);
        form.setCDDBQuery(kQuery);
        QStringList messages;
        form.showMessage = [&](const QString& text, const QString&) { messages << text; };
        QSignalSpy done(&form, &QDialog::finished);
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 20000));
        // click() runs synchronously, so the window must have finished by the time it returns,
        // without waiting for the stall's time-out.
        form.findChild<QAbstractButton*>(QStringLiteral("cancelBUT"))->click();
        EXPECT_EQ(done.count(), 1);
        EXPECT_FALSE(form.LookupSucceeded);
        EXPECT_TRUE(messages.isEmpty());
    }
}

TEST(CddbLookup, ServerAddressIsASettingWithAPublicDefault) {
    tn::test::TempHome home;
    // With no setting, the default public server address is used.
    EXPECT_EQ(cddbForm::serverAddress(), QUrl(QStringLiteral("http://gnudb.gnudb.org/~cddb/cddb.cgi")));
    // A host:port setting becomes an http URL with the same /~cddb/cddb.cgi path.
    WriteAppSetting(QLatin1String(kCddbServerSetting), QStringLiteral("cddb.example.net:8880"));
    EXPECT_EQ(cddbForm::serverAddress(), QUrl(QStringLiteral("http://cddb.example.net:8880/~cddb/cddb.cgi")));
}

// The user moves through the match list with the keys while every read but the last never ends: each read
// the next row replaces is aborted (the server finds its client gone) and freed, and the row the user stops
// at is read and taken.
TEST(CddbLookup, AReadOfARowLeftBehindIsAbortedAndFreed) {
    tn::test::TempHome home;
    QString list = QStringLiteral("211 matches follow\r\n");
    for (int i = 1; i <= 5; ++i)
        list += QStringLiteral("rock %1 Band %2 / Album %2\r\n")
                    .arg(0x0a000000 + i, 8, 16, QLatin1Char('0'))
                    .arg(i);
    list += QStringLiteral(".\r\n");
    // Only the fifth row's read gets an entry; every other read trickles and never ends.
    CddbServer server(home,
                      {{QStringLiteral("cddb query"), list},
                       {QStringLiteral("cddb read rock 0a000005"),
                        entry(QStringLiteral("2005"), QStringLiteral("Rock"), {QStringLiteral("Five")})},
                       {QStringLiteral("cddb read"), QString(), QStringLiteral("trickle")}});
    const auto mui = english();
    cddbForm form(mui);
    form.setCDDBQuery(kQuery);
    // The server logs one "closed" line per connection whose client went away.
    const auto closedConnections = [&] {
        return int(tn::test::readFile(home.file(QStringLiteral("cddb.log"))).count("closed\n"));
    };
    const Outcome out = runLookup(form, [&](cddbForm& f) {
        f.llist()->setFocus();
        // For row 0: two requests (query and read) must be there before Down, then one closed
        // connection after it; each further row adds one of each.
        for (int row = 0; row < 4; ++row) {
            // The read of this row is under way (the query and one read per row so far) ...
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == row + 2; }, 20000));
            // ... when the user moves on.
            QTest::keyClick(f.llist(), Qt::Key_Down);
            ASSERT_TRUE(QTest::qWaitFor([&] { return closedConnections() == row + 1; }, 20000)) << row;
        }
        // The fifth row is read after the fourth Down.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.candidateRead(4); }, 20000));
        // No QNetworkReply child remains, so every aborted read was freed.
        EXPECT_TRUE(f.findChildren<QNetworkReply*>().isEmpty());
        QTest::mouseClick(f.findChild<QAbstractButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    EXPECT_TRUE(out.succeeded);
    EXPECT_TRUE(out.messages.isEmpty()) << out.messages.join(u'\n').toStdString();
    EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("Album 5"));
    EXPECT_EQ(form.CDI_TRACK(0), QStringLiteral("Five"));
    // The query plus one read for each of the five rows.
    EXPECT_EQ(server.commands().size(), 6);
    EXPECT_EQ(closedConnections(), 4);
}

// Back to a row already read while the next row's read is under way: the read left behind is aborted and
// freed, so it neither goes on downloading nor ends the lookup later with its failure; the row shown is taken.
TEST(CddbLookup, GoingBackToARowAlreadyReadAbortsTheReadLeftBehind) {
    tn::test::TempHome home;
    CddbServer server(
        home, {{QStringLiteral("cddb query"),
                QStringLiteral("211 x\r\nrock 0a0b0c0d A / First\r\njazz 0a0b0c0e B / Second\r\n.\r\n")},
               {QStringLiteral("cddb read rock"),
                entry(QStringLiteral("2001"), QStringLiteral("Rock"), {QStringLiteral("R1")})},
               {QStringLiteral("cddb read jazz"), QString(), QStringLiteral("trickle")}});
    const auto mui = english();
    cddbForm form(mui);
    form.setCDDBQuery(kQuery);
    // Longer than the waits below: a connection closed by the time-out would not count.
    form.setRequestTimeout(60000);
    QSignalSpy ended(&form, &QDialog::finished);
    const Outcome out = runLookup(form, [&](cddbForm& f) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.candidateRead(0); }, 20000));
        f.llist()->setFocus();
        QTest::keyClick(f.llist(), Qt::Key_Down);
        // Three requests: the query, the read of the rock row and the read of the jazz row now in
        // progress.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, 20000));
        // Moving back to the rock row, which is already read, must abort the jazz read without
        // starting another one.
        QTest::keyClick(f.llist(), Qt::Key_Up);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.clientClosed(); }, 20000));
        EXPECT_TRUE(f.findChildren<QNetworkReply*>().isEmpty());
        // The aborted read did not end the lookup.
        EXPECT_EQ(ended.count(), 0);
        // The panel shows the rock row's entry again.
        EXPECT_EQ(f.tlAlbum()->text(), QStringLiteral("Album/Year: First (2001)\nArtist:A\nGenre: Rock"));
        QTest::mouseClick(f.findChild<QAbstractButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    EXPECT_TRUE(out.succeeded);
    EXPECT_TRUE(out.messages.isEmpty()) << out.messages.join(u'\n').toStdString();
    EXPECT_EQ(form.CDI_ALBUM(), QStringLiteral("First"));
    EXPECT_EQ(form.CDI_TRACK(0), QStringLiteral("R1"));
}
