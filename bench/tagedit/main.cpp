// A title edit of MP3 files whose ID3v2.4 tags hold many frames: thousands of small TXXX frames and a few
// experimental ones of 200 bytes, whose sizes read two ways, so the editor weighs how other readers walk it
// and in which order to lay the frames out. Each edit is written or refused; the time is the whole edit.
//   bench_tagedit [WORK_DIR] [ROUNDS]
#include "audio/id3/Id3Tags.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tn::audio;

namespace {

QByteArray synchsafe(quint32 n) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((n >> (7 * (3 - i))) & 0x7F);
    return b;
}
QByteArray frame(const char* id, const QByteArray& body) {
    return QByteArray(id, 4) + synchsafe(quint32(body.size())) + QByteArray(2, 0) + body;
}

enum class Shape {
    Among,   // the experimental frames among the small ones
    First,   // in front of them: an edit that moves them behind the small ones has orders to weigh
    Misread, // behind them, each holding empty TXXX headers where a plain reading of the one before lands:
             // mutagen would read them in any order, so every order is weighed and the edit refused
};

// A tag of `small` TXXX frames and six experimental frames of 200 bytes, and 4 KB of padding.
QByteArray tagOf(int small, Shape shape) {
    QByteArray body(200, 'A');
    if (shape == Shape::Misread)
        for (int at = 8; at + 10 <= 198; at += 10)
            body.replace(at, 10, QByteArray("TXXX\0\0\0\0\0\0", 10));
    QByteArray large;
    for (int i = 0; i < 6; ++i)
        large += frame(QByteArray("XAA").append(char('A' + i)).constData(), body);
    QByteArray frames = frame("TIT2", QByteArray("\0Title", 6));
    if (shape == Shape::First)
        frames += large;
    for (int i = 0; i < small; ++i) {
        frames += frame("TXXX", QByteArray("\0note") + QByteArray::number(i) + QByteArray(1, 0) + "value");
        if (shape == Shape::Among && i == small / 2)
            frames += large;
    }
    if (shape == Shape::Misread)
        frames += large;
    frames += QByteArray(4096, 0);
    return "ID3" + QByteArray("\x04\x00\x00", 3) + synchsafe(quint32(frames.size())) + frames;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QDir().mkpath(dir);
    // A few MPEG frames' worth of bytes behind the tag: the editor copies them, it does not decode them.
    const QByteArray audio = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(64 * 1024, '\x55');
    std::printf("%-44s %8s %10s  %s\n", "tag", "frames", "median ms", "result");
    const struct {
        Shape shape;
        const char* name;
    } shapes[] = {{Shape::Among, "experimental frames among them"},
                  {Shape::First, "experimental frames first"},
                  {Shape::Misread, "experimental frames read as more"}};
    for (const int small : {4000, 20000}) {
        for (const auto& s : shapes) {
            const QByteArray file = tagOf(small, s.shape) + audio;
            const QString path = dir + QStringLiteral("/edit.mp3");
            std::vector<double> times;
            QString result;
            for (int r = 0; r < rounds; ++r) {
                QFile f(path);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
                    return 1;
                f.close();
                ID3_TAG_INFO edit;
                edit.title = QStringLiteral("A title long enough to outgrow the old one %1").arg(r);
                QElapsedTimer t;
                t.start();
                const tn::files::EditResult written = WriteID3Tags(path, edit, TagTitle, false);
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                result = written ? QStringLiteral("written") : QStringLiteral("refused: ") + written.reason;
            }
            std::sort(times.begin(), times.end());
            std::printf("%-44s %8d %10.1f  %s\n", s.name, small + 7, times[times.size() / 2],
                        qPrintable(result));
        }
    }
    return 0;
}
