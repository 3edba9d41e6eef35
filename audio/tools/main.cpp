// tnaudioinfo FILE...: prints the stream facts and tag fields of each MP3 or WAV file as name=value lines,
// each file's block opened by a "file=" line. A file that cannot be read gets a message on stderr instead,
// and the exit status is then 1.
#include "audio/tools/FactsPrinter.h"
#include "shared/programhelp/ProgramHelp.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    if (tn::shared::PrintHelpIfAsked("tnaudioinfo", argc, argv))
        return 0;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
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
            QTextStream(stderr) << "tnaudioinfo: " << path << ": " << problem << '\n';
            status = 1;
            continue;
        }
        out << "file=" << path << '\n';
        for (const QString& line : lines)
            out << line << '\n';
    }
    return status;
}
