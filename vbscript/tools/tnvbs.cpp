// tnvbs: runs a script file with a Response object (Write, xwrite) that writes to standard output, and
// CreateObject("Scripting.Dictionary").
//   tnvbs [--steps N] [--ms N] script.vbs
#include "shared/programhelp/ProgramHelp.h"
#include "vbscript/Engine.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

using namespace tn::vbs;

namespace {

// Collects Write and xwrite output as UTF-8 and sends it to standard output in chunks.
class Writer : public HostObject {
public:
    Writer() : HostObject(describe()) {}
    // Destruction also flushes, so whatever remains is written even without an explicit flush.
    ~Writer() override { flush(); }
    static const ClassDesc& describe() {
        static const ClassDesc d = ClassBuilder<Writer>("Response")
                                       .method("Write", &Writer::write)
                                       .method("xwrite", &Writer::write)
                                       .build();
        return d;
    }
    void write(Value v) {
        buf_ += toTextOrEmpty(v).toUtf8();
        // Flushes once the buffer passes 65536 bytes, so long scripts do not hold all their output
        // in memory; the rest waits for flush().
        if (buf_.size() > (1 << 16))
            flush();
    }
    void flush() {
        std::fwrite(buf_.constData(), 1, static_cast<size_t>(buf_.size()), stdout);
        std::fflush(stdout);
        buf_.clear();
    }

private:
    QByteArray buf_;
};

// What a page host offers besides its named objects: CreateObject for the classes the engine provides.
class Shell : public HostObject {
public:
    Shell() : HostObject(describe()) {}
    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<Shell>("Shell")
                .method("CreateObject",
                        [](Shell&, const Args& a) {
                            if (a.text(0).compare(QLatin1String("Scripting.Dictionary"),
                                                  Qt::CaseInsensitive) == 0)
                                return createDictionary();
                            tn::vbs::raise(err::CantCreateObject);
                        })
                .build();
        return d;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnvbs", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Engine engine;
    QString path;
    // An option takes the next argument as its value only when one exists; any other argument,
    // including a trailing "--steps", becomes the path, and the last one wins.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--steps") && i + 1 < args.size())
            engine.setStepLimit(args[++i].toLongLong());
        else if (args[i] == QLatin1String("--ms") && i + 1 < args.size())
        {
            // From now on: reading the script is part of its time.
            const qint64 ms = args[++i].toLongLong();
            // toLongLong gives 0 for text that is not a number, so a bad or non-positive value
            // leaves no deadline.
            if (ms > 0)
                engine.setDeadline(QDeadlineTimer(ms, Qt::PreciseTimer));
        }
        else
            path = args[i];
    }
    // Status 2 marks usage and file problems, kept apart from status 1 for a script error.
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: tnvbs [--steps N] [--ms N] script.vbs\n");
        return 2;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    const QString script = QString::fromUtf8(f.readAll());
    // Kept as a reference so the buffer can be flushed after the run.
    Ref<Writer> out(new Writer);
    engine.addObject(QStringLiteral("Response"), Value(out), false);
    // Added with true so scripts can call CreateObject without a prefix.
    engine.addObject(QStringLiteral("Shell"), Value(new Shell), true);
    bool ok = engine.run(script);
    // Flushing first writes all script output to standard output before the error message and the
    // exit with status 1.
    out->flush();
    if (!ok) {
        const ErrorInfo& e = engine.error();
        std::fprintf(stderr, "Error %d at line %d: %s\n", e.number, e.line,
                     e.description.toUtf8().constData());
        return 1;
    }
    return 0;
}
