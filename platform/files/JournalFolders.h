#pragma once
// The user's private folders of journals and notes, private to the file layer.
#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tn::files::journal {

// The journals' folder in the data folder, made (0700) when `make`, and given mode 0700 whatever mode it (or
// the data folder) was given meanwhile; "" when there is none or it cannot be, and then `why` says why one that
// is there cannot be looked in.
QByteArray folder(bool make, QString* why = nullptr);
// The folder of the notes of working names, likewise.
QByteArray notesFolder(bool make);
// The folder of the notes of files refused for a mark of ours that no journal here can take off, or left
// torn (one per file, holding its name), for Clean up to list; likewise.
QByteArray markedFolder(bool make);
// The folder of what the last refresh said of files it may not write, for the program that asked for it.
QByteArray saidFolder(bool make);
// The name the open file has now, as the kernel tells it; "" when it cannot.
QByteArray pathOf(int file);
// Notes the file (open) as refused for such a mark, or as a copy left torn that could not be put back: named
// by every refresh and Clean up until a journal judges it whole (forgetMarked) or the user dismisses it.
void noteMarked(int file);
void noteMarked(const QByteArray& name);
void forgetMarked(int file);
// "<inode in hex>-": how the journals of a file's inode are named.
QByteArray prefixOf(quint64 inode);

// Makes a new file named `prefix` and random letters in the private folder `dir` and locks it, waiting for a
// sweep that met it first: one a sweep took and removed meanwhile is made again. Invalid on failure, with
// nothing left and errno saying why.
FileDescriptor makeLocked(const QByteArray& dir, const QByteArray& prefix, QByteArray* path);

// The copies of a kept journal's file met elsewhere, noted beside it (not in it) for the user asked about it:
// those it put back, and those that may be torn (old and new pieces in a file it may not write unasked),
// whose old bytes the journal stays for until the user puts them back or lets them be. Gone with the journal.
enum class CopyIs : char { PutBack = 'C', MayBeTorn = 'T' };
void noteMet(const QByteArray& journal, const QByteArray& file, CopyIs kind);
QList<QByteArray> metBy(const QByteArray& journal, CopyIs kind);
void forgetMet(const QByteArray& journal, const QByteArray& file);
void forgetMet(const QByteArray& journal);
// Forgets what journals no longer here met.
void forgetMetOfGone();

// The names in a private folder (none where there is no folder); nullopt when it is there but could not be
// read whole, which is no reading: what it holds is not known.
std::optional<QList<QByteArray>> namesIn(const QByteArray& dir);
// Why the journals in `dir` are not known, said right after namesIn could not read it (errno).
QString unreadJournals(const QByteArray& dir);
// A journal or note no live writer holds, opened and locked; invalid while its writer lives.
FileDescriptor takeOver(const QByteArray& path);

} // namespace tn::files::journal
