#pragma once
// A numbered error of the audio framework's encoders, as callers see it: number, source ("OVAFW." and the
// procedure or class) and description.
#include <QString>

#include <exception>

namespace tn::audio {

class AudioError : public std::exception {
public:
    AudioError() = default;
    AudioError(int number, QString source, QString description)
        : number_(number), source_(std::move(source)), description_(std::move(description)) {}

    int number() const { return number_; }
    const QString& source() const { return source_; }
    const QString& description() const { return description_; }
    bool isError() const { return number_ != 0; }
    const char* what() const noexcept override { return "audio framework error"; }

    // "OVAFW." followed by the procedure or class name.
    static QString sourceOf(const char* procedure) {
        return QStringLiteral("OVAFW.") + QLatin1String(procedure);
    }

private:
    int number_ = 0;
    QString source_;
    QString description_;
};

} // namespace tn::audio
