#pragma once
// A scratch file that fuzz targets put each input into, so the readers run on a real file as they do for
// users. One per process, removed when the process ends.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace tn::audio::testbytes {

class FuzzFile {
public:
    explicit FuzzFile(const char* suffix)
        : path_(QDir::tempPath() + QStringLiteral("/tn-fuzz-%1-%2").arg(::getpid()).arg(QLatin1String(suffix))) {}
    ~FuzzFile() { QFile::remove(path_); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    // Replaces the file's contents; the path stays the same.
    const QString& write(const char* data, qint64 size) {
        QFile f(path_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && size > 0)
            f.write(data, size);
        return path_;
    }
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace tn::audio::testbytes
