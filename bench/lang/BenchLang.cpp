// Language engine and compression speed, measured against peers in the same run:
//   load of a 2,000-key language file   vs QSettings reading the same keys from an INI file
//   Text() calls per second             vs QSettings::value + QString::arg, and a QHash + QString::arg
//   inflate of 1 MiB (gzip form)        vs zlib's inflate into an exactly sized buffer, Qt's qUncompress and
//                                          Python's zlib.decompress on the same bytes
//   bench_lang [rounds]
#include "shared/lang/LangFile.h"
#include "shared/lang/MUI.h"
#include "shared/zip/ZipString.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <zlib.h>

namespace {

// Keys in both the language file and the INI file, and the range the lookups cycle over.
constexpr int kKeys = 2000;

// Times each call of f on its own and returns the median in microseconds; main keeps rounds at 3
// or more, so the vector is never empty.
template <typename F> double medianUs(int rounds, F f) {
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// Six to ten words, picked by (i*7 + w*3) % 14 from the fourteen, then a %1 placeholder: i = 1
// gives seven words, "server wait files artist media settings of %1".
QString sampleText(int i) {
    static const char* words[] = {"library", "album",    "artist", "refresh", "folder", "media", "file",
                                  "server",  "settings", "please", "wait",    "of",     "the",   "files"};
    QString t;
    for (int w = 0; w < 6 + i % 5; ++w) {
        if (w)
            t += u' ';
        t += QString::fromLatin1(words[(i * 7 + w * 3) % 14]);
    }
    return t + QStringLiteral(" %1");
}

// Texts joined by a space, with CRLF after every ninth, until at least 1 MiB, then cut to exactly
// 1048576 bytes.
QByteArray mibOfText() {
    QByteArray out;
    for (int i = 0; out.size() < (1 << 20); ++i)
        out += sampleText(i).toUtf8() + (i % 9 == 0 ? "\r\n" : " ");
    out.truncate(1 << 20);
    return out;
}

double rawZlibInflate(const QByteArray& packed, qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    z_stream zs{};
    // Window bits 31 (15 + 16) make zlib expect a gzip wrapper. One inflate with Z_FINISH into a
    // buffer of the known size; the byte count comes back only if the stream ended, otherwise -1.
    inflateInit2(&zs, 31);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? double(zs.total_out) : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least three rounds, and 30 when none are given.
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
    QTemporaryDir dir;
    const QString langDir = dir.filePath(QStringLiteral("Lang"));
    QDir().mkpath(langDir);

    // The same 2,000 keys as a language file and as an INI file.
    QString text = tn::lang::headerLine(1033, QStringLiteral("English"));
    {
        // This QSettings writes the INI file when it is destroyed at the end of the block, before
        // anything reads it.
        QSettings ini(dir.filePath(QStringLiteral("lang.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Texts"));
        for (int i = 1; i <= kKeys; ++i) {
            // Language keys are zero-padded to three digits, $007 up to $2000, while the INI keys
            // run t1 to t2000; both hold the same text for each number.
            const QString key = QStringLiteral("$%1").arg(i, 3, 10, QLatin1Char('0'));
            text += QStringLiteral("\r\n") + key + u'=' + sampleText(i);
            ini.setValue(QStringLiteral("t%1").arg(i), sampleText(i));
        }
        ini.endGroup();
    }
    bool ok = false;
    // The text is encoded with its own length; a false ok or a short write ends the run with 1.
    const QByteArray lng = tn::lang::encodeLangText(text, int32_t(text.size()), 0, &ok);
    QFile f(langDir + QStringLiteral("/English.lng"));
    if (!ok || !f.open(QIODevice::WriteOnly) || f.write(lng) != lng.size())
        return 1;
    f.close();

    tn::lang::clsMUI mui;
    mui.setLangFolder(langDir);
    const double loadUs = medianUs(rounds, [&] { mui.setLCID(1033); });
    const double listUs = medianUs(rounds, [&] { mui.RefreshLangList(); });
    int iniCount = 0;
    // Opens the INI file anew each round and lists its keys; iniCount is printed to show how many
    // were read.
    const double iniUs = medianUs(rounds, [&] {
        QSettings ini(dir.filePath(QStringLiteral("lang.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Texts"));
        iniCount = int(ini.childKeys().size());
    });

    // Text calls: a text with one parameter, keys spread over the table.
    constexpr int kCalls = 200000;
    // Every result's size is added to sink, and main returns 1 if it stays 0, so no loop's work
    // goes unused.
    qsizetype sink = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kCalls; ++i)
        sink += mui.Text(1 + (i * 37) % kKeys, {i}).size();
    const double textPerSec = kCalls / (double(t.nsecsElapsed()) / 1e9);

    QSettings ini(dir.filePath(QStringLiteral("lang.ini")), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Texts"));
    t.restart();
    for (int i = 0; i < kCalls; ++i)
        sink += ini.value(QStringLiteral("t%1").arg(1 + (i * 37) % kKeys)).toString().arg(i).size();
    const double iniPerSec = kCalls / (double(t.nsecsElapsed()) / 1e9);

    // The same $-keys and texts as the language file.
    QHash<QString, QString> hash;
    for (int i = 1; i <= kKeys; ++i)
        hash.insert(QStringLiteral("$%1").arg(i, 3, 10, QLatin1Char('0')), sampleText(i));
    t.restart();
    for (int i = 0; i < kCalls; ++i)
        sink += hash.value(QStringLiteral("$%1").arg(1 + (i * 37) % kKeys, 3, 10, QLatin1Char('0')))
                    .arg(i)
                    .size();
    const double hashPerSec = kCalls / (double(t.nsecsElapsed()) / 1e9);

    // Inflate of 1 MiB.
    const QByteArray plain = mibOfText();
    tn::zip::clsZipString z;
    QByteArray packed = plain;
    // Compressed in place into gzip form; these same bytes feed our inflate, raw zlib and Python.
    if (!z.CompressStringB(packed, tn::zip::kGzipForm))
        return 1;
    // UncompressStringB works on the buffer it is given, so each round inflates a fresh copy, with
    // the copy inside the timing; a wrong size aborts.
    const double oursUs = medianUs(rounds, [&] {
        QByteArray b = packed;
        if (!z.UncompressStringB(b, tn::zip::kGzipForm) || b.size() != plain.size())
            std::abort();
    });
    const double rawUs = medianUs(rounds, [&] {
        if (rawZlibInflate(packed, plain.size()) != plain.size())
            std::abort();
    });
    // qCompress makes its own zlib-form stream with Qt's length prefix, so this peer inflates
    // different bytes of the same text.
    const QByteArray qpacked = qCompress(plain);
    const double qtUs = medianUs(rounds, [&] {
        if (qUncompress(qpacked).size() != plain.size())
            std::abort();
    });
    const QString gzPath = dir.filePath(QStringLiteral("mib.gz"));
    QFile gz(gzPath);
    if (!gz.open(QIODevice::WriteOnly) || gz.write(packed) != packed.size())
        return 1;
    gz.close();
    QProcess py;
    // timeit.repeat with one call per repeat and rounds repeats gives a median in microseconds;
    // the second figure starts zlib with a 1 MiB output buffer.
    py.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zlib,timeit\n"
                        "d=open(sys.argv[1],'rb').read()\n"
                        "m=lambda f: sorted(timeit.repeat(f, number=1, repeat=%1))[%1//2]*1e6\n"
                        "print(m(lambda: zlib.decompress(d, 31)), m(lambda: zlib.decompress(d, 31, 1<<20)))")
             .arg(rounds),
         gzPath});
    // Two minutes at most; missing output prints as 0.
    py.waitForFinished(120000);
    const QList<QByteArray> pyOut = py.readAllStandardOutput().trimmed().split(' ');
    const double pyUs = pyOut.value(0).toDouble();
    const double pySizedUs = pyOut.value(1).toDouble();

    std::printf("language file: %d keys, %lld bytes on disk (%lld bytes of text)\n", kKeys,
                static_cast<long long>(lng.size()), static_cast<long long>(text.toUtf8().size()));
    std::printf("%-46s %12s\n", "measure (median of rounds)", "value");
    std::printf("%-46s %10.0f us\n", "load 2,000-key .lng (setLCID)", loadUs);
    std::printf("%-46s %10.0f us\n", "  list the folder (RefreshLangList)", listUs);
    std::printf("%-46s %10.0f us  (%d keys)\n", "  peer: QSettings INI open + read all keys", iniUs,
                iniCount);
    std::printf("%-46s %10.2f M/s\n", "Text(n, {param})", textPerSec / 1e6);
    std::printf("%-46s %10.2f M/s\n", "  peer: QSettings::value + arg", iniPerSec / 1e6);
    std::printf("%-46s %10.2f M/s\n", "  peer: QHash lookup + arg", hashPerSec / 1e6);
    std::printf("%-46s %10.0f us  (%.0f MiB/s)\n", "inflate 1 MiB gzip (UncompressStringB)", oursUs,
                1e6 / oursUs);
    std::printf("%-46s %10.0f us\n", "  peer: zlib inflate, exact buffer", rawUs);
    std::printf("%-46s %10.0f us\n", "  peer: qUncompress (zlib form)", qtUs);
    std::printf("%-46s %10.0f us\n", "  peer: Python zlib.decompress", pyUs);
    std::printf("%-46s %10.0f us\n", "  peer: Python zlib.decompress, 1 MiB bufsize", pySizedUs);
    // A zero sink returns 1.
    return sink == 0 ? 1 : 0;
}
