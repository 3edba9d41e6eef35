#pragma once
// The mark an edit cut short leaves on its file, private to the file layer.
#include <QByteArray>

namespace tn::files::journal {

// The mark a journaled edit puts on its file while its journal is open (an extended attribute, where the file
// system keeps them): "<user id>/<the journal's name>". It travels with the file and its copies (a move to
// another disk, cp -a, a block-level clone), so a torn copy is known as torn too: it says which journal to
// judge first, and a file that carries it is edited only once a journal has judged it whole. It proves
// nothing of which file is the journal's own: only the name it was edited by tells that. Earlier forms held
// "<user id>" or
// "<user id>:<file system id>:<inode>", naming no journal.
struct Mark {
    bool present = false;
    bool unread = false; // the read failed (errno in `error`): not known to be unmarked
    int error = 0;
    qint64 user = -1;   // -1 when it cannot be told (a mark too long for ours)
    QByteArray journal; // the journal's name in the journals' folder; "" for an earlier form
};
Mark markOf(int file);
// The mark of the regular file at `path`, read by its name.
Mark markOf(const QByteArray& path);
// The mark is ours and names a journal that is here: only that journal may take it off.
bool ourJournalHere(const Mark& mark);
bool setMark(int file, const QByteArray& journalPath);
// Takes our mark off where it names the journal at `journalPath` or is of an earlier form (naming none); with
// no journal, any mark of ours (the user's word). Another user's mark stays, whatever it names. False when the
// mark could not be read or taken off (errno says why): its journal must then stay.
bool unmark(int file, const QByteArray& journalPath = {});
// A journal's name, from its path.
QByteArray nameOf(const QByteArray& journalPath);
// The path of the journal of that name, said with its folder whether or not the folder is there.
QByteArray journalPath(const QByteArray& name);

} // namespace tn::files::journal
