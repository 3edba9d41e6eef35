#include "audio/outfile/TempOutput.h"

#include "platform/files/Files.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tn::audio {

TempOutput::TempOutput(QString target) : target_(std::move(target)) {
    if (target_.isEmpty())
        return;
    const QFileInfo info(target_);
    // A hidden name the library's folder search does not pick up while the file grows.
    temp_ = files::createUniqueFile(info.absolutePath(),
                                    QStringLiteral(".~") + info.completeBaseName() + QLatin1Char('.'),
                                    QStringLiteral(".part"));
}

bool TempOutput::commit() {
    if (temp_.isEmpty() || committed_)
        return committed_;
    // The data reaches the disk before the name does, so a crash cannot leave a short file under the target.
    const int fd = ::open(QFile::encodeName(temp_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    committed_ =
        std::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(target_).constData()) == 0;
    return committed_;
}

void TempOutput::discard() {
    if (!temp_.isEmpty() && !committed_) {
        QFile::remove(temp_);
        temp_.clear();
    }
}

} // namespace tn::audio
