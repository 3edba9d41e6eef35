// Test helper: replaces a file with `size` bytes of "n" and prints the outcome.
// Usage: tn_replace_probe <path> <size>
#include "platform/files/Files.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    QString error;
    const bool ok = tn::files::replaceFile(QString::fromLocal8Bit(argv[1]), QByteArray(std::atoll(argv[2]), 'n'),
                                           &error);
    std::printf("%s %s\n", ok ? "replaced" : "failed", error.toLocal8Bit().constData());
    return ok ? 0 : 1;
}
