#pragma once
// An output file written under a temporary name in the target's folder: commit() renames it over the target;
// otherwise it is removed when the object ends, so a failed or cancelled run leaves no partial file.
#include <QString>

namespace tn::audio {

class TempOutput {
public:
    explicit TempOutput(QString target);
    ~TempOutput() { discard(); }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    // The temporary file (created empty); "" when none could be made in the target's folder.
    const QString& path() const { return temp_; }
    const QString& target() const { return target_; }
    // Renames the temporary file over the target (an existing target is replaced in one step).
    bool commit();
    // Removes the temporary file unless it was committed.
    void discard();

private:
    QString target_;
    QString temp_;
    bool committed_ = false;
};

} // namespace tn::audio
