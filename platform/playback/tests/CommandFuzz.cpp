// Fuzz target: command lines against a WAV file and a disc image opened once (as "f" and "cd"). Lines that
// open or close devices are skipped, so the input cannot name files of its own.
#include "platform/playback/Interpreter.h"
#include "utility/cdaudio/tests/CdImage.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

using namespace tn::playback;

namespace {

QString makeWav(const QString& path) {
    QByteArray h("RIFF");
    auto le = [&h](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h += char((v >> (8 * i)) & 255);
    };
    const int frames = 8000;
    le(36 + frames * 4, 4);
    h += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(8000, 4), le(32000, 4), le(4, 2), le(16, 2);
    h += "data";
    le(frames * 4, 4);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(h + QByteArray(frames * 4, '\x10'));
    return path;
}

Interpreter& interpreter() {
    // Made before the interpreter, so it is removed after the interpreter closed its files.
    static QTemporaryDir temp;
    static const QString dir = temp.path();
    static std::unique_ptr<Interpreter> mci = [] {
        auto m = std::make_unique<Interpreter>([] { return makeNullOutput(Clock(1e6)); });
        m->sendString(QStringLiteral("open \"%1\" alias f").arg(makeWav(dir + QStringLiteral("/f.wav"))), nullptr);
        const QString cue = tn::test::writeCdImage(dir, QStringLiteral("d"), {{true, 30, 0}, {true, 20, 0}, {false, 10, 0}});
        m->sendString(QStringLiteral("open \"%1\" type cdaudio alias cd").arg(cue), nullptr);
        return m;
    }();
    return *mci;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Interpreter& mci = interpreter();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString verb = line.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
        if (verb.contains(QLatin1String("open")) || verb.contains(QLatin1String("close")))
            continue;
        QString reply;
        mci.sendString(line, &reply);
    }
    mci.sendString(QStringLiteral("stop f"), nullptr);
    mci.sendString(QStringLiteral("stop cd"), nullptr);
    return 0;
}
