// Downloads one address into a file with the utility library's download class and prints the wall and CPU time
// of the download itself (a program using the class has its Qt set-up behind it already), so run.py can set them
// beside curl's.
#include "utility/net/FileDownload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_download URL TARGET\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto cpuNow = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
               double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    };
    tn::net::ovkFileDownload download;
    const double cpuBefore = cpuNow();
    QElapsedTimer wall;
    wall.start();
    const bool ok = download.GetFile(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuNow() - cpuBefore;
    if (!ok) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(download.Errors()));
        return 1;
    }
    std::printf("wall %.4f cpu %.4f\n", seconds, cpu);
    return 0;
}
