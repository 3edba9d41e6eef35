#pragma once
// File facts and safe writes.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tn::files {

// Saves a settings or library file: the whole contents go into a new file in the target's folder (NewFile.h),
// flushed to disk, which then takes the target's place in one step with the target's mode; the old file stays
// untouched until the new one is complete. One with several hard links, or another owner's, is edited in
// place instead (EditedFile.h), so every name and its owner stay. A symbolic link (followed as EditedFile.h
// says) stays a link to the rewritten file. `error` gets the reason.
bool replaceFile(const QString& path, const QByteArray& contents, QString* error = nullptr);

// Gives the file at `from` the name `to` (same file system) only while nothing has that name: an existing
// file, folder or link at `to` is never replaced. False, with both names as they were, otherwise; `error`
// gets the reason.
bool renameNoReplace(const QString& from, const QString& to, QString* error = nullptr);

// Removes the name (a file or a link, never a folder), taken byte for byte; false, with errno set, when it
// could not be removed.
bool removeFile(const QString& path);

// `count` characters drawn from `alphabet` by the system's seeded generator.
QString randomText(const QString& alphabet, int count);

// Anything at the path (file, folder, device); a dangling link counts as missing.
bool exists(const QString& path);
// Whether anything has that name, a symbolic link too (also one whose target is missing).
bool nameTaken(const QString& path);
// Whether `name` is longer than the file system under `folder` takes for one name (a folder still to be
// made: under its nearest existing parent), or the two together longer than a path may be.
bool nameTooLong(const QString& folder, const QString& name);
bool isRegularFile(const QString& path);
// A regular file that is to be neither written nor deleted: the user marked it read-only (no write permission
// bit at all, which holds whoever runs the program), or this process may not write it. False for anything
// else, a missing path too.
bool isReadOnlyFile(const QString& path);
// A mode with no write permission for anyone: the user's mark of a file not to be written.
bool isMarkedReadOnly(unsigned mode);
bool isDirectory(const QString& path);
// Size in bytes of a regular file; -1 when there is none.
qint64 fileSize(const QString& path);
// Last modification, local time, in whole seconds; invalid when the path is missing.
QDateTime modifiedTime(const QString& path);
bool setModifiedTime(const QString& path, const QDateTime& when);

} // namespace tn::files
