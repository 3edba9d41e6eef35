#!/usr/bin/python3
"""The refresh peer: a plain python3 + mutagen + sqlite3 library refresh of a folder tree.

    peer_refresh.py DATABASE FOLDER

Walks FOLDER, stats every MP3, WMA and WAV file, skips the files whose stored modification time is the
file's, reads the tags of the others with mutagen and upserts their rows, then deletes the rows of files
that are gone. Prints "scanned N added N updated N removed N" to stderr.
"""
import os
import sqlite3
import sys

import mutagen

EXTENSIONS = ('.mp3', '.wma', '.wav')


def first(tags, key):
    if not tags:
        return None
    value = tags.get(key)
    return str(value[0]) if value else None


def read(path, st):
    try:
        f = mutagen.File(path, easy=True)
    except Exception:
        f = None
    tags = f.tags if f is not None else None
    info = f.info if f is not None else None
    return (path, os.path.basename(path), st.st_size, int(st.st_mtime),
            first(tags, 'album'), first(tags, 'artist'), first(tags, 'title'), first(tags, 'genre'),
            first(tags, 'date'), first(tags, 'tracknumber'),
            getattr(info, 'length', 0) or 0, getattr(info, 'bitrate', 0) or 0,
            getattr(info, 'sample_rate', 0) or 0)


def main():
    db, root = sys.argv[1], sys.argv[2]
    con = sqlite3.connect(db, isolation_level=None)
    con.execute('PRAGMA journal_mode=WAL')
    con.execute('PRAGMA synchronous=NORMAL')
    con.execute('CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, name TEXT, size INTEGER, '
                'mtime INTEGER, album TEXT, artist TEXT, title TEXT, genre TEXT, year TEXT, track TEXT, '
                'duration REAL, bitrate INTEGER, frequency INTEGER)')
    con.execute('CREATE INDEX IF NOT EXISTS files_artist ON files (artist)')
    con.execute('CREATE INDEX IF NOT EXISTS files_album ON files (album)')
    known = dict(con.execute('SELECT path, mtime FROM files'))
    scanned = added = updated = 0
    con.execute('BEGIN')
    stack = [root.rstrip('/')]
    while stack:
        folder = stack.pop()
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for e in entries:
            if e.is_dir():
                stack.append(e.path)
                continue
            if not e.name.lower().endswith(EXTENSIONS):
                continue
            try:
                st = e.stat()
            except OSError:
                continue
            scanned += 1
            stored = known.pop(e.path, None)
            if stored == int(st.st_mtime):
                continue
            con.execute('INSERT INTO files VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (path) DO UPDATE SET '
                        'name=excluded.name, size=excluded.size, mtime=excluded.mtime, album=excluded.album, '
                        'artist=excluded.artist, title=excluded.title, genre=excluded.genre, '
                        'year=excluded.year, track=excluded.track, duration=excluded.duration, '
                        'bitrate=excluded.bitrate, frequency=excluded.frequency', read(e.path, st))
            if stored is None:
                added += 1
            else:
                updated += 1
    # Rows of files no longer found (a folder that cannot be listed keeps its rows).
    removed = 0
    for path in known:
        if not os.path.exists(path):
            con.execute('DELETE FROM files WHERE path = ?', (path,))
            removed += 1
    con.execute('COMMIT')
    con.close()
    print(f'    python peer: scanned {scanned} added {added} updated {updated} removed {removed}',
          file=sys.stderr)


if __name__ == '__main__':
    main()
