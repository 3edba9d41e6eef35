// Times our script engine and /usr/bin/python3 on the same four workloads (best CPU time of N runs each) and
// prints the ratios.
//   bench_vbscript [repeats]
#include "vbscript/Engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <ctime>
#include <malloc.h>

using namespace tn::vbs;

namespace {

// One task written twice: a CRLF script for our engine that leaves its answer in Result, and
// Python source defining run() that returns the same value, so the two printed results can be
// compared.
struct Workload {
    const char* name;
    const char* vbs;
    const char* py;
};

// For example, the first pair both yield the sum of 1 to 1000000, 500000500000, and the second
// yields 1000000 characters.
const Workload kWorkloads[] = {
    {"1,000,000 additions", "s = 0\r\nFor i = 1 To 1000000\r\n  s = s + i\r\nNext\r\nResult = s\r\n",
     "def run():\n    s = 0\n    for i in range(1, 1000001):\n        s = s + i\n    return s\n"},
    {"1 MB string with &",
     "s = \"\"\r\nFor i = 1 To 100000\r\n  s = s & \"abcdefghij\"\r\nNext\r\nResult = Len(s)\r\n",
     "def run():\n    s = ''\n    for i in range(1, 100001):\n        s = s + 'abcdefghij'\n    return "
     "len(s)\n"},
    {"100,000 function calls",
     "Function Add(a, b)\r\n  Add = a + b\r\nEnd Function\r\ns = 0\r\nFor i = 1 To 100000\r\n  s = Add(s, "
     "i)\r\nNext\r\n"
     "Result = s\r\n",
     "def add(a, b):\n    return a + b\ndef run():\n    s = 0\n    for i in range(1, 100001):\n        s = "
     "add(s, i)\n    return s\n"},
    {"1,000 formatted rows",
     "out = \"\"\r\nFor i = 1 To 1000\r\n"
     "  name = \"item number \" & i\r\n"
     "  row = \"<tr><td>\" & Right(\"0000\" & i, 5) & \"</td><td>\" & UCase(Left(name, 1)) & Mid(name, 2) & "
     "_\r\n"
     "    \"</td><td>\" & FormatNumber(i * 1234.5, 2) & \"</td><td>\" & FormatDateTime(DateAdd(\"d\", i, "
     "#1/1/2020#), 2) & _\r\n"
     "    \"</td><td>\" & Replace(name, \" \", \"&nbsp;\") & \"</td></tr>\" & vbCrLf\r\n"
     "  out = out & row\r\nNext\r\nResult = Len(out)\r\n",
     "import datetime\ndef run():\n    out = ''\n    base = datetime.date(2020, 1, 1)\n    for i in range(1, "
     "1001):\n"
     "        name = 'item number ' + str(i)\n"
     "        d = base + datetime.timedelta(days=i)\n"
     "        row = ('<tr><td>' + ('0000' + str(i))[-5:] + '</td><td>' + name[:1].upper() + name[1:] +\n"
     "               '</td><td>' + format(i * 1234.5, ',.2f') + '</td><td>' + f'{d.month}/{d.day}/{d.year}' "
     "+\n"
     "               '</td><td>' + name.replace(' ', '&nbsp;') + '</td></tr>' + '\\r\\n')\n"
     "        out = out + row\n    return len(out)\n"},
};

// The scripts assign a bare Result, which lands in this object's result through the let accessor;
// bestOurs reads the field back after the run.
class Sink : public HostObject {
public:
    Sink() : HostObject(describe()) {}
    Value result;
    // The description is built once, on first call, and every Sink shares it.
    static const ClassDesc& describe() {
        static const ClassDesc d = ClassBuilder<Sink>("Sink")
                                       .get("Result", [](Sink& s) { return s.result; })
                                       .let("Result", [](Sink& s, const Value& v) { s.result = v; })
                                       .build();
        return d;
    }
};

// CPU time of this process: the machines running benchmarks are shared, and wall time swings with their load.
double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Each repeat makes a fresh Sink and Engine, so nothing carries over between runs, and only run()
// is timed, not the setup; the result text kept is the last repeat's.
double bestOurs(const Workload& w, int repeats, QString& result) {
    double best = 1e99;
    for (int r = 0; r < repeats; ++r) {
        Ref<Sink> sink(new Sink);
        Engine engine;
        engine.addObject(QStringLiteral("Sink"), Value(sink), true);
        const double t0 = cpuSeconds();
        // A script error ends the whole benchmark with exit code 1 after printing the engine's
        // error number, line and text.
        if (!engine.run(QString::fromUtf8(w.vbs))) {
            std::fprintf(stderr, "script error %d at line %d: %s\n", engine.error().number,
                         engine.error().line, qPrintable(engine.error().description));
            std::exit(1);
        }
        best = std::min(best, cpuSeconds() - t0);
        result = toTextOrEmpty(sink->result);
    }
    return best;
}

// One python3 process serves all repeats: the driver reads the workload from stdin, execs it into
// g, calls g['run']() `repeats` times and prints the best process time and the last result, so
// interpreter start-up is never counted.
double bestPython(const Workload& w, int repeats, QString& result) {
    // The work runs in a function (Python's fastest form: local variables), timed inside the interpreter.
    const QString driver =
        QStringLiteral(
            "import time, sys\ng = {}\nexec(compile(sys.stdin.read(), 'w', 'exec'), g)\nbest = 1e99\n"
            "for _ in range(%1):\n    t = time.process_time()\n    r = g['run']()\n"
            "    best = min(best, time.process_time() - t)\nprint(best, r)\n")
            .arg(repeats);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), driver});
    // The source goes to stdin and the channel is closed so that sys.stdin.read() in the driver
    // returns.
    p.write(w.py);
    p.closeWriteChannel();
    // A timeout of -1 waits for as long as the interpreter runs.
    p.waitForFinished(-1);
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    // Anything but exactly two space-separated fields, "seconds result", counts as failure: stderr
    // is shown and the benchmark exits with 1.
    if (out.size() != 2) {
        std::fprintf(stderr, "python failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    result = out[1];
    return out[0].toDouble();
}

} // namespace

// A ratio above 1 means our engine took more CPU time: 30 ms against 20 ms prints 1.50. Results
// that differ as text are flagged and both are printed.
void runAll(int repeats) {
    std::printf("%-26s %12s %12s %8s\n", "workload", "ours (ms)", "python (ms)", "ratio");
    for (const Workload& w : kWorkloads) {
        QString ourResult, pyResult;
        double ours = bestOurs(w, repeats, ourResult);
        double py = bestPython(w, repeats, pyResult);
        std::printf("%-26s %12.2f %12.2f %8.2f%s\n", w.name, ours * 1000, py * 1000, ours / py,
                    ourResult == pyResult ? "" : "  (results differ!)");
        if (ourResult != pyResult)
            std::printf("    ours=%s python=%s\n", qPrintable(ourResult), qPrintable(pyResult));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // 15 repeats by default; a zero, negative or non-numeric argument becomes 1.
    int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("-- default heap: each run's large blocks come from fresh pages\n");
    runAll(repeats);
    // A long-running server keeps its heap: large blocks are reused instead of being mapped afresh each run.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Allocations below 64 MiB now come from the heap instead of fresh mappings, and up to 256 MiB
    // of free memory at the heap's top stays mapped, so the second pass reuses the pages the first
    // pass and earlier runs freed.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::printf("-- warm heap, as in a long-running server\n");
    runAll(repeats);
    return 0;
}
