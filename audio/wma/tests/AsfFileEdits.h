#pragma once
// Reshapes real WMA files for the tests of our reader and tag writer and of the edits above them: header
// objects rewritten by a Python statement, and attributes in the places and forms other programs leave them.
#include "tests/support/TestHome.h"

#include <QString>
#include <QStringList>

namespace tn::audio::asffiles {

// Rewrites the objects of the file's header by a Python statement over `objects` (each object's bytes, in
// order) and the GUIDs CONTENT and EXTENDED; the header's size and count follow.
inline void editHeaderObjects(const QString& path, const char* statement) {
    test::python(QStringLiteral(R"(
import struct, sys, uuid
CONTENT = uuid.UUID('75B22633-668E-11CF-A6D9-00AA0062CE6C').bytes_le
EXTENDED = uuid.UUID('D2D0A440-E307-11D2-97F0-00A0C95EA850').bytes_le
data = open(sys.argv[1], 'rb').read()
size, count = struct.unpack_from('<QI', data, 16)
objects, at = [], 30
for _ in range(count):
    n = struct.unpack_from('<Q', data, at + 16)[0]
    objects.append(data[at:at + n]); at += n
exec(sys.argv[2])
head = data[:16] + struct.pack('<QI', 30 + sum(map(len, objects)), len(objects)) + data[28:30]
open(sys.argv[1], 'wb').write(head + b''.join(objects) + data[at:])
)"),
                 {path, QString::fromLatin1(statement)});
}

// Takes the content description out of the file's header: its title and author are then only in the extended
// content description, as some programs write them.
inline void withoutContentDescription(const QString& path) {
    editHeaderObjects(path, "before = len(objects)\n"
                            "objects = [o for o in objects if o[:16] != CONTENT]\n"
                            "assert len(objects) == before - 1");
}
// Album, year, track and genre held only in the metadata objects of the header extension ffmpeg wrote, where
// our reader does not look: the year in the metadata object, the rest in the metadata library.
inline void onlyInMetadataObjects(const QString& path) {
    editHeaderObjects(path, R"(
EXT = uuid.UUID('5FBF03B5-A92E-11CF-8EE3-00C00C205365').bytes_le
META = uuid.UUID('C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA').bytes_le
LIB = uuid.UUID('44231C94-9498-49D1-A141-1D134E457054').bytes_le
def u(s): return s.encode('utf-16-le') + b'\0\0'
def rec(name, typ, value):
    n = u(name)
    return struct.pack('<HHHHI', 0, 0, len(n), typ, len(value)) + n + value
def obj(guid, records): return guid + struct.pack('<QH', 26 + len(b''.join(records)), len(records)) + b''.join(records)
x = [o[:16] for o in objects].index(EXT)
ext = bytearray(objects[x])
ext += obj(META, [rec('WM/Year', 0, u('1998'))])
ext += obj(LIB, [rec('WM/AlbumTitle', 0, u('Old Album')), rec('WM/TrackNumber', 3, struct.pack('<I', 3)),
                 rec('WM/Genre', 0, u('Pop'))])
struct.pack_into('<Q', ext, 16, len(ext))
struct.pack_into('<I', ext, 42, len(ext) - 46)
objects[x] = bytes(ext)
)");
}

// A track as text in the extended content description ("3/12") and as a number in the metadata library (3),
// and the older zero-based WM/Track (2): mutagen keeps the first copy of a name in the extended content
// description and moves the second to the metadata library.
inline void trackAsTextAndNumber(const QString& path) {
    test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f.tags['WM/TrackNumber'] = [ASFUnicodeAttribute('3/12'), ASFDWordAttribute(3)]
f.tags['WM/Track'] = [ASFDWordAttribute(2)]
f.save()
)"),
                 {path});
}

} // namespace tn::audio::asffiles
