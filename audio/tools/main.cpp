// tnaudioinfo FILE...: prints the stream facts and tag fields of each MP3 or WAV file as name=value lines,
// each file's block opened by a "file=" line. A file that cannot be read gets a message on stderr instead,
// and the exit status is then 1. Names are taken as the bytes given, and printed escaped (FactsPrinter.h).
#include "audio/tools/FactsPrinter.h"
#include "platform/filenames/FileNames.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnaudioinfo", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    // Not app.arguments(): a name that is not UTF-8 would lose its bytes there.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << tn::filenames::decodeName(argv[i]);
    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    if (args.isEmpty() || args.first() == QLatin1String("--help")) {
        QTextStream(stderr) << "usage: tnaudioinfo FILE...\n";
        return args.isEmpty() ? 2 : 0;
    }
    int status = 0;
    for (const QString& path : args) {
        QString problem = tn::audio::fileProblem(path);
        QStringList lines;
        if (problem.isEmpty()) {
            lines = tn::audio::describeFile(path);
            if (lines.size() == 1 && lines.first().startsWith(QLatin1String("error=")))
                problem = lines.first().mid(6);
        }
        if (!problem.isEmpty()) {
            out.flush();
            QTextStream(stderr) << "tnaudioinfo: " << tn::audio::escaped(path) << ": " << problem << '\n';
            status = 1;
            continue;
        }
        out << "file=" << tn::audio::escaped(path) << '\n';
        for (const QString& line : lines)
            out << line << '\n';
    }
    return status;
}
