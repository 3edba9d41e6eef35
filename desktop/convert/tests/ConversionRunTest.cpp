// The conversion of a queue, file by file against the outside tools: every direction with the result read
// back by ffprobe and mutagen, what a failure, an existing target, a retry, an abort and a cancel leave, and
// what a refresh of the library sees meanwhile.
#include "desktop/convert/ConversionRun.h"

#include "desktop/convert/tests/ConvertFixture.h"
#include "desktop/services/CopyTesting.h"
#include "desktop/services/ProgramPaths.h"
#include "medialib/search/MediaSearch.h"
#include "platform/filenames/FileNames.h"
#include "platform/places/Places.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tn::desktop;
using tn::test::TempHome;

namespace {

// The tags a tagged source made by makeSource must come back with, in the order mutagenTags
// returns them; the hand-set tags case shows the second entry is the artist and the sixth the
// genre.
const QStringList kTags = {"Song Title", "The Artist", "The Album", "1999", "7", "Jazz"};

// Everything convert gathers from one run, read only after finished, so each case checks plain
// values instead of watching the run itself.
struct RunResult {
    // Each row gets the statusText of every rowStatus it emitted, in order; an empty list means
    // the row never reported at all.
    QVector<QStringList> statuses; // per row, in the order shown
    int prompts = 0;
    // A row asked about twice, as after a Retry, keeps only the later reason.
    QMap<int, ConversionFailure> reasons; // the last reason asked about, by row
    QStringList added, removed;
    bool canceled = false, libraryChanged = false;
    int failures = 0, totalSteps = 0;
};

// Builds a ConversionRun over the rows, records its library calls and failure questions, starts it
// and waits for finished. prompt answers each question (Ignore when not given); onStatus is called
// after a status is recorded and may cancel the run; watch is called before start so it can
// connect signals or remember the run.
RunResult convert(const QVector<ConversionRun::Row>& rows, ConversionOptions options,
                  std::function<FailureAnswer(int)> prompt = {},
                  std::function<void(ConversionRun&, int, RowStatus)> onStatus = {},
                  std::function<void(ConversionRun&)> watch = {}) {
    RunResult r;
    r.statuses.resize(rows.size());
    // Both library callbacks return true, so the run sees every add and every remove succeed and
    // libraryChanged follows from the calls alone.
    ConversionRun::Library lib;
    lib.add = [&r](const QString& p) {
        r.added << p;
        return true;
    };
    lib.remove = [&r](const QString& p) {
        r.removed << p;
        return true;
    };
    // The failure question counts itself and stores its reason before answering, so a case can
    // check both whatever the answer.
    ConversionRun run(rows, options, lib, [&](int row, const ConversionFailure& why) {
        ++r.prompts;
        r.reasons[row] = why;
        return prompt ? prompt(row) : FailureAnswer::Ignore;
    });
    // Connected before start, so the very first status of row 0 is recorded; the status is stored
    // before onStatus runs, so a cancel made there follows the status that triggered it.
    QObject::connect(&run, &ConversionRun::rowStatus, [&](int row, RowStatus s) {
        r.statuses[row] << statusText(s);
        if (onStatus)
            onStatus(run, row, s);
    });
    if (watch)
        watch(run);
    // The spy exists before start, so a finished emitted inside start is still counted; that is
    // why count() is checked before waiting up to 240000 ms, four minutes.
    QSignalSpy finished(&run, &ConversionRun::finished);
    run.start();
    EXPECT_TRUE(finished.count() > 0 || finished.wait(240000));
    r.canceled = run.wasCanceled();
    r.libraryChanged = run.libraryChanged();
    r.failures = run.failures();
    r.totalSteps = run.TotalSteps();
    return r;
}

// Every name in the folder, hidden ones too.
QStringList entries(const QString& dir) {
    // Hidden and system entries are included so any leftover working file counts, and the sort
    // makes the result comparable with a literal list whatever order the folder gives.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Every name in the folder as the system keeps it, bytes.
QList<QByteArray> rawEntries(const QString& dir) {
    // Names are read with readdir as raw bytes, so a name that is not UTF-8 compares exactly as
    // stored; when the folder cannot be opened the list is empty. The sort is bytewise.
    QList<QByteArray> names;
    if (DIR* d = ::opendir(tn::filenames::encodeName(dir).constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Decoded copies in the temporary folder or in a run's working folder there.
QStringList tempWavs() {
    // Walks the temporary folder and all its subfolders and keeps only file names, not paths, that
    // begin with "~" and end in ".WAV" exactly, upper case.
    QStringList found;
    QDirIterator it(tn::places::tempDir(), QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        if (f.isFile() && f.fileName().startsWith(u'~') && f.fileName().endsWith(QLatin1String(".WAV")))
            found << f.fileName();
    }
    return found;
}

} // namespace

// Each case is one source type into one output type, with the statuses row 0 must show and the
// run's step count: a WAV source or a WAV output takes one tool pass, and MP3 or WMA into MP3
// takes two, decoding then encoding. Tags are compared only where neither side is WAV.
TEST(ConversionRun, EveryDirectionRoundTrips) {
    const struct {
        const char* source;
        const char* output;
        const char* codec;
        QStringList statuses;
        int steps;
        bool tags;
    } cases[] = {
        {"a.mp3", "WMA", "wmav2", {"encoding", "completed"}, 1, true},
        {"a.wma", "MP3", "mp3", {"decoding", "encoding", "completed"}, 2, true},
        {"a.mp3", "MP3", "mp3", {"decoding", "encoding", "completed"}, 2, true},
        {"a.wav", "MP3", "mp3", {"encoding", "completed"}, 1, false},
        {"a.wav", "WMA", "wmav2", {"encoding", "completed"}, 1, false},
        {"a.mp3", "WAV", "pcm_s16le", {"decoding", "completed"}, 1, false},
        {"a.wma", "WAV", "pcm_s16le", {"decoding", "completed"}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 to %2").arg(c.source, c.output).toStdString());
        TempHome home;
        const QString src = home.file(QStringLiteral("in/") + c.source);
        QDir().mkpath(home.file("in"));
        QDir().mkpath(home.file("out"));
        // A 2.0 second source, the length the probed duration is later held to within 0.15
        // seconds.
        tn::test::makeSource(src, 2.0);
        // The target's extension is the output type in lower case, for example "out/result.wma"
        // for "WMA".
        const QString target = home.file(QStringLiteral("out/result.") + QString::fromLatin1(c.output).toLower());
        ConversionOptions o;
        o.outputType = QString::fromLatin1(c.output);
        // One row with default options besides the type and no prompt, so a failure would be
        // answered Ignore and show up in failures.
        const RunResult r = convert({{src, target}}, o);
        EXPECT_EQ(r.statuses[0], c.statuses);
        EXPECT_EQ(r.totalSteps, c.steps);
        EXPECT_EQ(r.failures, 0);
        EXPECT_EQ(r.added, QStringList{target});
        EXPECT_TRUE(r.libraryChanged);
        const auto p = tn::test::probe(target);
        EXPECT_EQ(p.codec, QString::fromLatin1(c.codec));
        EXPECT_NEAR(p.duration, 2.0, 0.15);
        if (c.tags) {
            EXPECT_EQ(tn::test::mutagenTags(target), kTags);
        }
        // Only the target may be in the output folder: no working file beside it survives a
        // successful run.
        EXPECT_EQ(entries(home.file("out")), QStringList{QFileInfo(target).fileName()}); // nothing else left
        // The source stays, since deleteSources is left off.
        EXPECT_TRUE(QFile::exists(src));
        EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
    }
}

// The artist is given with spaces around it and comes back as "Someone Else", so a hand-set tag is
// trimmed; tags not set by hand come from the source, and a WAV source contributes none.
TEST(ConversionRun, HandSetTagsReplaceTheSources) {
    TempHome home;
    const QString wav = tn::test::makeSource(home.file("a.wav"), 1.0);
    const QString mp3 = tn::test::makeSource(home.file("b.mp3"), 1.0);
    ConversionOptions o;
    o.outputType = QStringLiteral("WMA");
    o.overrides.Artist = QStringLiteral("  Someone Else ");
    o.overrides.setGenre = true;
    o.overrides.GenreID = 17;
    o.overrides.GenreText = QStringLiteral("Rock");
    // Both rows run under one set of options, so the same overrides apply to each of them.
    const RunResult r = convert({{wav, home.file("a.wma")}, {mp3, home.file("b.wma")}}, o);
    EXPECT_EQ(r.failures, 0);
    // A WAV source has no tags: only what was set by hand.
    EXPECT_EQ(tn::test::mutagenTags(home.file("a.wma")), QStringList({"", "Someone Else", "", "", "", "Rock"}));
    EXPECT_EQ(tn::test::mutagenTags(home.file("b.wma")),
              QStringList({"Song Title", "Someone Else", "The Album", "1999", "7", "Rock"}));
}

TEST(ConversionRun, FailuresLeaveNothingAndKeepTheirSources) {
    TempHome home;
    QDir().mkpath(home.file("out"));
    const QString good = tn::test::makeSource(home.file("good.wav"), 1.0);
    const QString broken = home.file("broken.mp3");
    // A file named .mp3 that holds only 20000 'x' bytes, which the run must report as not
    // decodable.
    tn::test::writeFile(broken, QByteArray(20000, 'x'));
    const QString taken = tn::test::makeSource(home.file("taken.wav"), 1.0);
    const QString unrelated = home.file("out/taken.mp3");
    // An existing file already holds row 2's target name; the run must report it and leave its
    // bytes untouched.
    tn::test::writeFile(unrelated, "someone's file");

    ConversionOptions o;
    o.outputType = QStringLiteral("MP3");
    // Deleting sources is on, so the checks below show it applies only to the row that completed.
    o.deleteSources = true;
    const RunResult r = convert({{good, home.file("out/good.mp3")},
                                 {broken, home.file("out/broken.mp3")},
                                 {taken, unrelated}},
                                o);
    EXPECT_EQ(r.statuses[0].last(), "completed");
    EXPECT_EQ(r.statuses[1].last(), "failed");
    EXPECT_EQ(r.statuses[2].last(), "failed");
    // With the default Ignore each failed row is asked about once and never retried, giving two
    // questions for two failures.
    EXPECT_EQ(r.prompts, 2);
    EXPECT_EQ(r.failures, 2);
    EXPECT_EQ(r.reasons.value(1).kind, ConversionFailure::NotDecodable);
    EXPECT_EQ(r.reasons.value(2).kind, ConversionFailure::TargetExists);
    // Only the converted source is deleted and taken out of the library; only its result goes in.
    EXPECT_FALSE(QFile::exists(good));
    EXPECT_EQ(r.removed, QStringList{good});
    EXPECT_EQ(r.added, QStringList{home.file("out/good.mp3")});
    EXPECT_TRUE(QFile::exists(broken));
    EXPECT_TRUE(QFile::exists(taken));
    EXPECT_EQ(tn::test::readFile(unrelated), QByteArray("someone's file"));
    // The output folder ends with the one result and the file that was already there, and no
    // working files.
    EXPECT_EQ(entries(home.file("out")), QStringList({"good.mp3", "taken.mp3"}));
    EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
}

// Each failure names its reason: sources that are no audio of their kind (text named .mp3, .wma or .wav, into
// every output), a WAV file into WAV, a target folder this program cannot write in; nothing is left behind.
TEST(ConversionRun, FailuresNameTheirReason) {
    TempHome home;
    QDir().mkpath(home.file("out"));
    QDir().mkpath(home.file("locked"));
    // The same 23-byte line repeated 500 times gives 11500 bytes of text, written under each audio
    // extension in turn.
    const QString text = QByteArray("just a note, not music\n").repeated(500);
    const QString wav = tn::test::makeSource(home.file("fine.wav"), 1.0);
    const struct {
        const char* source; // a text file unless it is fine.wav
        const char* output;
        const char* folder;
        ConversionFailure::Kind kind;
    } cases[] = {
        {"note.mp3", "MP3", "out", ConversionFailure::NotDecodable},
        {"note.mp3", "WMA", "out", ConversionFailure::NotDecodable},
        {"note.mp3", "WAV", "out", ConversionFailure::NotDecodable},
        {"note.wma", "MP3", "out", ConversionFailure::NotDecodable},
        {"note.wav", "MP3", "out", ConversionFailure::NotDecodable},
        {"note.wav", "WMA", "out", ConversionFailure::NotDecodable},
        {"fine.wav", "WAV", "out", ConversionFailure::AlreadyWav},
        {"fine.wav", "MP3", "locked", ConversionFailure::TargetFolder},
        {"fine.wav", "WMA", "locked", ConversionFailure::TargetFolder},
    };
    // makeUnwritable returns why it could not lock the folder, and the whole case is skipped then
    // rather than failing.
    if (const QString why = tn::test::makeUnwritable(home.file("locked")); !why.isEmpty())
        GTEST_SKIP() << "a folder cannot be made read-only here: " << why.toStdString();
    // Declared after home, so the folder is made writable again before home is destroyed.
    const auto restore = qScopeGuard([&] { tn::test::restoreWritable(home.file("locked")); });
    // The system's own message for a refused write into the locked folder; a TargetFolder failure
    // must carry exactly this as its detail.
    const QString refusal = tn::test::refusalToWrite(home.file("locked"));
    ASSERT_FALSE(refusal.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 to %2 in %3").arg(c.source, c.output, c.folder).toStdString());
        const QString source = home.file(QLatin1String(c.source));
        // Only fine.wav stays real audio; each note file is rewritten with the text for its case.
        if (source != wav)
            tn::test::writeFile(source, text.toUtf8());
        // For example "out/result.mp3" or "locked/result.wma", from the case's folder and its
        // output type in lower case.
        const QString target = home.file(QStringLiteral("%1/result.%2").arg(c.folder, QString::fromLatin1(c.output).toLower()));
        ConversionOptions o;
        o.outputType = QString::fromLatin1(c.output);
        const RunResult r = convert({{source, target}}, o);
        EXPECT_EQ(r.statuses[0].last(), "failed");
        // ASSERT, so the reason read below comes from a question that was really asked.
        ASSERT_EQ(r.prompts, 1);
        EXPECT_EQ(r.reasons.value(0).kind, c.kind);
        if (c.kind == ConversionFailure::TargetFolder) {
            EXPECT_EQ(r.reasons.value(0).detail, refusal);
        }
        EXPECT_TRUE(r.added.isEmpty());
        // Neither folder may keep anything, which also keeps one case's result from blocking the
        // next case's target.
        EXPECT_EQ(entries(home.file(QLatin1String(c.folder))), QStringList());
        EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
    }
}

TEST(ConversionRun, RetryAndAbortKeepQueueOrder) {
    TempHome home;
    QDir().mkpath(home.file("out"));
    QVector<ConversionRun::Row> rows;
    for (int i = 0; i < 5; ++i) {
        const QString src = tn::test::makeSource(home.file(QStringLiteral("s%1.wav").arg(i)), 1.0);
        rows.append({src, home.file(QStringLiteral("out/s%1.wma").arg(i))});
    }
    // Row 1 is blocked by a file of the same name. The first answer clears it and retries; row 3 is blocked
    // the same way and aborts the run, while rows after it may already be converting ahead.
    tn::test::writeFile(rows[1].target, "in the way");
    // Rows 1 and 3 are blocked by files already at their target names.
    tn::test::writeFile(rows[3].target, "in the way");
    ConversionOptions o;
    o.outputType = QStringLiteral("WMA");
    // With four files at once, rows after row 3 may already be converting when the abort comes.
    o.parallel = 4;
    // Row 1's blocker is removed and the row retried; any other question, here only row 3's,
    // aborts the run.
    const RunResult r = convert(rows, o, [&](int row) {
        if (row == 1) {
            QFile::remove(rows[1].target);
            return FailureAnswer::Retry;
        }
        return FailureAnswer::Abort;
    });
    EXPECT_EQ(r.prompts, 2);
    EXPECT_EQ(r.statuses[0].last(), "completed");
    // Row 1 fails first, then on retry shows only encoding, since a WAV source into WMA takes one
    // pass, then completed.
    EXPECT_EQ(r.statuses[1], QStringList({"failed", "encoding", "completed"}));
    EXPECT_EQ(r.statuses[2].last(), "completed");
    EXPECT_EQ(r.statuses[3].last(), "failed");
    // Row 4 is either never reported or left at ready; it must not be converted after the abort.
    EXPECT_TRUE(r.statuses[4].isEmpty() || r.statuses[4].last() == "ready");
    // Only row 3 counts as a failure; row 1's first failure is forgotten once its retry succeeds.
    EXPECT_EQ(r.failures, 1);
    // s3.wma is the blocker left in place, and s4.wma is absent, so no result of a row after the
    // abort stays.
    EXPECT_EQ(entries(home.file("out")), QStringList({"s0.wma", "s1.wma", "s2.wma", "s3.wma"}));
    EXPECT_EQ(tn::test::readFile(rows[3].target), QByteArray("in the way"));
    // Rows 0, 1 and 2 are added to the library; the failed row and the row after the abort are
    // not.
    EXPECT_EQ(r.added.size(), 3);
}

TEST(ConversionRun, CancelStopsTheFileUnderWayAndLeavesNothing) {
    const struct {
        const char* source;
        const char* output;
        RowStatus cancelAt;
        bool whileCopied; // instead: once the finished result is being copied beside its target
    } cases[] = {
        {"long.wav", "MP3", RowStatus::Encoding, false},
        {"long.wma", "MP3", RowStatus::Decoding, false},
        {"long.mp3", "WMA", RowStatus::Encoding, false},
        {"long.mp3", "WAV", RowStatus::Completed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.output);
        ConversionRun* running = nullptr;
        // For the copy case each copied chunk calls the hook, which cancels the run on the run's
        // thread and, through BlockingQueuedConnection, waits there until cancel has returned
        // before the next chunk.
        if (c.whileCopied)
            tn::desktop::testing::setCopyChunkHook([&running](qint64) {
                // running is set by watch before start, so it is never null by the time a copy
                // begins.
                QMetaObject::invokeMethod(running, [running] { running->cancel(); }, Qt::BlockingQueuedConnection);
            });
        // The hook is cleared at the end of every case, also those that never set it, so no later
        // run sees it.
        const auto noHook = qScopeGuard([] { tn::desktop::testing::setCopyChunkHook({}); });
        TempHome home;
        QDir().mkpath(home.file("out"));
        // A 120 second source keeps row 0 busy long enough for the cancel to land while it is
        // under way.
        const QString src = tn::test::makeSource(home.file(c.source), 120.0);
        const QString second = tn::test::makeSource(home.file("second.wav"), 1.0);
        ConversionOptions o;
        o.outputType = QString::fromLatin1(c.output);
        o.deleteSources = true;
        // One file at a time, so the second row has not started when row 0 is cancelled and
        // reports nothing.
        o.parallel = 1;
        const RunResult r = convert({{src, home.file(QStringLiteral("out/long.") + o.outputType.toLower())},
                                     {second, home.file(QStringLiteral("out/second.") + o.outputType.toLower())}},
                                    o, {},
                                    [&](ConversionRun& run, int row, RowStatus s) {
                                        // Cancels row 0 on the case's status. For the copy case
                                        // that status is Completed, which row 0 never reaches
                                        // because the hook cancels first.
                                        if (row == 0 && s == c.cancelAt)
                                            run.cancel();
                                    },
                                    [&running](ConversionRun& run) { running = &run; });
        // A cancel asks nothing and neither adds nor removes, though deleteSources is on; the
        // source stays and the output folder is empty.
        EXPECT_TRUE(r.canceled);
        EXPECT_EQ(r.statuses[0].last(), "canceled");
        EXPECT_FALSE(r.statuses[0].contains("completed"));
        EXPECT_TRUE(r.statuses[1].isEmpty());
        EXPECT_EQ(r.prompts, 0);
        EXPECT_TRUE(r.added.isEmpty());
        EXPECT_TRUE(r.removed.isEmpty());
        EXPECT_TRUE(QFile::exists(src));
        EXPECT_TRUE(entries(home.file("out")).isEmpty());
        EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
    }
}

TEST(ConversionRun, TheDecodedWaveIsATemporaryFileOfItsOwn) {
    TempHome home;
    const QString src = tn::test::makeSource(home.file("a.wma"), 2.0);
    QStringList during;
    ConversionOptions o;
    o.outputType = QStringLiteral("MP3");
    // An a.wma source into MP3 is decoded first, so while row 0 shows encoding its decoded copy
    // must exist somewhere under the temporary folder.
    const RunResult r = convert({{src, home.file("a.mp3")}}, o, {}, [&](ConversionRun&, int, RowStatus s) {
        if (s == RowStatus::Encoding)
            during = tempWavs();
    });
    ASSERT_EQ(during.size(), 1);
    // The copy's name is "~", seven upper case hex digits and ".WAV"; exactly one such file
    // exists, and none after the run.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^~[0-9A-F]{7}\\.WAV$")).match(during[0]).hasMatch()) << qPrintable(during[0]);
    EXPECT_TRUE(tempWavs().isEmpty());
    EXPECT_EQ(r.statuses[0].last(), "completed");
}

TEST(ConversionRun, ARefreshDuringTheRunListsOnlyFinishedFiles) {
    const struct {
        const char* source;
        const char* output;
    } cases[] = {{"wma", "MP3"}, {"wav", "WMA"}, {"mp3", "WAV"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        TempHome home;
        QDir().mkpath(home.file("out"));
        const QString ext = QString::fromLatin1(c.output).toLower();
        QVector<ConversionRun::Row> rows;
        // The second target's name is as long as a name may be: its working names still fit.
        const QStringList names = {QStringLiteral("one"), QString(251, u'z')};
        for (int i = 0; i < 2; ++i)
            rows.append({tn::test::makeSource(home.file(QStringLiteral("%1.").arg(i) + QLatin1String(c.source)), 3.0),
                         home.file(QStringLiteral("out/") + names[i] + u'.' + ext)});
        ConversionOptions o;
        o.outputType = QString::fromLatin1(c.output);
        // Two files at once, so a refresh can meet both rows' working files at the same moment.
        o.parallel = 2;
        // The library's search, as a refresh runs it, at every step the run shows.
        QStringList seen;
        int searches = 0;
        // Runs the library's search over the output folder with the three audio patterns and keeps
        // every distinct file it has ever found.
        const auto refresh = [&] {
            tn::medialib::MediaSearch search;
            search.setPattern(QStringLiteral("*.mp3;*.wma;*.wav"));
            search.start(home.file("out"));
            ++searches;
            for (const QString& f : search.results())
                if (!seen.contains(f))
                    seen << f;
        };
        // A refresh runs at every status, every fileProgress and every overallProgress of the run.
        const RunResult r = convert(rows, o, {}, [&](ConversionRun&, int, RowStatus) { refresh(); },
                                    [&](ConversionRun& run) {
                                        QObject::connect(&run, &ConversionRun::fileProgress, refresh);
                                        QObject::connect(&run, &ConversionRun::overallProgress, refresh);
                                    });
        EXPECT_EQ(r.failures, 0);
        // More than four searches, so the check below covers moments inside the run and not only
        // its ends.
        EXPECT_GT(searches, 4);
        for (const QString& f : seen)
            EXPECT_TRUE(f == rows[0].target || f == rows[1].target) << qPrintable(f);
        EXPECT_EQ(entries(home.file("out")), QStringList({names[0] + u'.' + ext, names[1] + u'.' + ext}));
    }
}

// Names that are not UTF-8 (Latin-1, copied from an old disk): the working file beside the target goes when the
// result cannot take the target's name or the run is cancelled, and the source is deleted after success.
TEST(ConversionRun, LatinOneNamesAreRemovedByTheirBytes) {
    enum class Ending { Converted, TargetTakenMeanwhile, CanceledWhileCopied };
    const struct {
        const char* name;
        Ending ending;
        QList<QByteArray> out;
        bool sourceKept;
    } cases[] = {
        {"converted, source deleted", Ending::Converted, {"Caf\xE9.wma"}, false},
        {"target taken meanwhile", Ending::TargetTakenMeanwhile, {"Caf\xE9.wma"}, true},
        {"canceled while copied", Ending::CanceledWhileCopied, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRun* running = nullptr;
        if (c.ending == Ending::CanceledWhileCopied)
            tn::desktop::testing::setCopyChunkHook([&running](qint64) {
                QMetaObject::invokeMethod(running, [running] { running->cancel(); }, Qt::BlockingQueuedConnection);
            });
        const auto noHook = qScopeGuard([] { tn::desktop::testing::setCopyChunkHook({}); });
        TempHome home;
        QDir().mkpath(home.file("in"));
        QDir().mkpath(home.file("out"));
        const QString made = tn::test::makeSource(home.file("in/made.wav"), 1.0);
        // The home path as bytes followed by "Caf" and the single byte E9, which is not UTF-8 by
        // itself; Qt cannot create such a name from a QString.
        const QByteArray sourceBytes = QFile::encodeName(home.file("in/")) + QByteArray("Caf\xE9.wav");
        const QByteArray targetBytes = QFile::encodeName(home.file("out/")) + QByteArray("Caf\xE9.wma");
        // The source is given its Latin-1 name with a byte-level rename.
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), sourceBytes.constData()), 0);
        // Qt cannot name these to remove the home.
        const auto unnamed = qScopeGuard([&] {
            ::unlink(sourceBytes.constData());
            ::unlink(targetBytes.constData());
        });
        // The run receives the decoded QString and must reach the same bytes again to write,
        // delete and clean up.
        const QString source = tn::filenames::decodeName(sourceBytes);
        const QString target = tn::filenames::decodeName(targetBytes);
        ConversionOptions o;
        o.outputType = QStringLiteral("WMA");
        o.deleteSources = true;
        const RunResult r = convert({{source, target}}, o, {},
                                    [&](ConversionRun&, int, RowStatus s) {
                                        // Only the TargetTakenMeanwhile case acts: during encoding
                                        // another file is renamed onto the target's bytes, so the
                                        // finished result can no longer take that name.
                                        if (c.ending != Ending::TargetTakenMeanwhile || s != RowStatus::Encoding)
                                            return;
                                        tn::test::writeFile(home.file("out/taker"), "in the way");
                                        ASSERT_EQ(::rename(QFile::encodeName(home.file("out/taker")).constData(),
                                                           targetBytes.constData()), 0);
                                    },
                                    [&running](ConversionRun& run) { running = &run; });
        // Converted ends completed, a cancel during the copy ends canceled, and a taken target
        // ends failed.
        EXPECT_EQ(r.statuses[0].last(), c.ending == Ending::Converted            ? "completed"
                                        : c.ending == Ending::CanceledWhileCopied ? "canceled"
                                                                                  : "failed");
        // The converted result and the file that took the name share the same bytes; after a
        // cancel the folder is empty.
        EXPECT_EQ(rawEntries(home.file("out")), c.out);
        EXPECT_EQ(rawEntries(home.file("in")), c.sourceKept ? QList<QByteArray>{"Caf\xE9.wav"} : QList<QByteArray>{});
        // The source leaves the library only when its row completed, as deleteSources requires.
        EXPECT_EQ(r.removed, c.sourceKept ? QStringList{} : QStringList{source});
        EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
    }
}

namespace {

// Each entry in /proc/self/fd is one descriptor the process holds open.
int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

// Finished files wait, unnamed and open, for the rows before them. While the first row's failure is asked
// about, the rest of a long queue must neither hold more descriptors the longer it is nor fail for want of
// them where the process may open few files.
TEST(ConversionRun, RowsWaitingTheirTurnHoldBoundedDescriptors) {
    TempHome home;
    QDir().mkpath(home.file("out"));
    const QString src = tn::test::makeSource(home.file("tone.wav"), 0.2);
    // 61 rows converting the same short source into t0.mp3 to t60.mp3; row 0 is blocked, so its
    // question comes first and stays open.
    constexpr int kRows = 61;
    QVector<ConversionRun::Row> rows;
    for (int i = 0; i < kRows; ++i)
        rows.append({src, home.file(QStringLiteral("out/t%1.mp3").arg(i))});
    tn::test::writeFile(rows[0].target, "in the way");

    // Counted before the limit is lowered and the run begins, as the base for the bound checked at
    // the end.
    const int before = openDescriptors();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The soft limit becomes 40 above what is already open; with 30 open before, for example, the
    // process may hold 70.
    low.rlim_cur = rlim_t(before + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The old limit comes back when the case ends, whatever happens.
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &old); });

    int most = before;
    int settledRows = 0;
    ConversionOptions o;
    o.outputType = QStringLiteral("MP3");
    o.addToLibrary = false;
    // Two files at once while the question on row 0 stays unanswered.
    o.parallel = 2;
    const RunResult r = convert(
        rows, o,
        [&](int) {
            // The question stays open while the other rows convert as far as the run lets them.
            QElapsedTimer quiet;
            // The question stays open until the other 60 rows have reached encoding, or until 3000
            // ms pass with no further row getting there; events are processed in steps of at most
            // 50 ms so the run keeps going meanwhile.
            quiet.start();
            int seen = -1;
            while (settledRows < kRows - 1 && quiet.elapsed() < 3000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                most = std::max(most, openDescriptors());
                // Each newly settled row restarts the timer, so a slow machine that is still
                // making progress is not cut short.
                if (settledRows != seen) {
                    seen = settledRows;
                    quiet.restart();
                }
            }
            return FailureAnswer::Ignore;
        },
        [&](ConversionRun&, int, RowStatus s) {
            most = std::max(most, openDescriptors());
            // A WAV source into MP3 shows only encoding before completed, so each row is counted
            // once here.
            if (s == RowStatus::Encoding)
                ++settledRows;
        });
    EXPECT_EQ(r.prompts, 1);
    EXPECT_EQ(r.statuses[0].last(), "failed");
    int completed = 0;
    for (int i = 1; i < kRows; ++i)
        completed += r.statuses[i].value(r.statuses[i].size() - 1) == "completed" ? 1 : 0;
    EXPECT_EQ(completed, kRows - 1);
    // The run may hold at most 24 descriptors more than before it began, however long the waiting
    // queue is.
    EXPECT_LE(most - before, 24) << "descriptors open at most: " << most << ", before the run: " << before;
    // 61 entries: the blocker at t0.mp3 and the 60 results.
    EXPECT_EQ(entries(home.file("out")).size(), kRows);
    EXPECT_TRUE(entries(tn::places::tempDir()).isEmpty());
}

// A conversion killed part way leaves its working folder, and nothing else (an MP3 source's decoded copy is
// made in it); the sweep of the next start removes it, and only it: the folder of a run under way meanwhile
// stays.
TEST(ConversionRun, WhatAKilledRunLeftGoesAtTheNextStart) {
    // Each source is converted in a child process that kills itself with SIGKILL on reaching
    // encoding, so none of the run's own cleanup happens.
    for (const char* killedName : {"killed.wav", "killed.mp3"}) {
        SCOPED_TRACE(killedName);
        TempHome home;
        const QString killedSource = tn::test::makeSource(home.file(killedName), 10.0);
        const QString livingSource = tn::test::makeSource(home.file("living.wav"), 3.0);
        ConversionOptions o;
        o.outputType = QStringLiteral("MP3");
        o.parallel = 1;
        EXPECT_EXIT(convert({{killedSource, home.file("killed-out.mp3")}}, o, {},
                            [](ConversionRun&, int, RowStatus s) {
                                if (s == RowStatus::Encoding)
                                    ::kill(::getpid(), SIGKILL);
                            }),
                    ::testing::KilledBySignal(SIGKILL), "");
        // The temporary folder the child left is read here, after the child has died.
        const QString temp = tn::places::tempDir();
        const QStringList left = entries(temp);
        ASSERT_EQ(left.size(), 1) << qPrintable(left.join(u' '));
        // All the killed run left is one folder whose name starts "~CONV-"; the decoded copy of an
        // MP3 source is inside it.
        EXPECT_TRUE(left[0].startsWith(QLatin1String("~CONV-"))) << qPrintable(left[0]);

        QStringList duringSweep;
        // A second run calls SweepWorkFolders while it is encoding; afterwards only its own folder
        // may remain, and it must differ from the killed one.
        const RunResult r = convert({{livingSource, home.file("living.mp3")}}, o, {},
                                    [&](ConversionRun&, int, RowStatus s) {
                                        if (s != RowStatus::Encoding)
                                            return;
                                        SweepWorkFolders();
                                        duringSweep = entries(temp);
                                    });
        EXPECT_EQ(r.statuses[0].last(), "completed");
        ASSERT_EQ(duringSweep.size(), 1);
        EXPECT_NE(duringSweep[0], left[0]);
        // Once the living run ends, its own folder is gone as well, and the killed run's target
        // never appeared.
        EXPECT_TRUE(entries(temp).isEmpty());
        EXPECT_FALSE(QFile::exists(home.file("killed-out.mp3")));
    }
}
