#!/usr/bin/python3
"""MP3 files with the ID3 tag shapes that real programs write, and a byte-level view of their tags.

  id3_shapes.py make DIR AUDIO.mp3   writes one file per shape into DIR (the audio is AUDIO.mp3, which has
                                     no tag); prints the names as JSON
  id3_shapes.py dump FILE            prints, as JSON, the file's ID3v2 tag frame by frame (walked here, by
                                     hand, with unsynchronisation undone), mutagen's reading of it (load_v1=False,
                                     so the ID3v1 tag hides no loss), digests of every byte outside the tag,
                                     and whether the CRC of an extended header matches the frames
"""
import hashlib
import json
import os
import re
import struct
import sys
import zlib


def ss(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unss(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def unsync(data):
    out = bytearray()
    for i, c in enumerate(data):
        out.append(c)
        if c == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


def txt(enc, s):
    if enc == 0:
        return b"\0" + s.encode("latin-1")
    if enc == 1:
        return b"\1\xff\xfe" + s.encode("utf-16-le")
    return b"\3" + s.encode("utf-8")


def fr(fid, body, v, status=0, fmt=0, plain=False):
    if v == 2:
        return fid.encode() + len(body).to_bytes(3, "big") + body
    size = struct.pack(">I", len(body)) if v == 3 or plain else ss(len(body))
    return fid.encode() + size + bytes([status, fmt]) + body


def tag(v, frames, flags=0, padding=0, ext=b""):
    body = ext + frames + b"\0" * padding
    return b"ID3" + bytes([v, 0, flags]) + ss(len(body)) + body


def v1(title, year, track=5, genre=17):
    f = lambda s, n: s.encode("latin-1")[:n].ljust(n, b"\0")
    return b"TAG" + f(title, 30) + f("V1 Artist", 30) + f("V1 Album", 30) + f(year, 4) + f("v1 comment", 28) + \
        bytes([0, track, genre])


PICTURE = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10]) + b"JFIF\0" + bytes(range(256)) * 2 + b"\xff"
RVA = bytes([0x03, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x20])
COMM = b"\0eng\0A comment"


def make(out, audio):
    names = []

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        names.append(name)

    # A ratings frame too short for its e-mail's terminator, beside ten ordinary frames and empty ones.
    f = (fr("TIT2", txt(0, "Old Title"), 4) + fr("TRCK", txt(0, "3"), 4) + fr("TCON", txt(0, "(17)"), 4) +
         fr("TALB", txt(3, "Album ✓"), 4) + fr("POPM", b"me@example", 4) + fr("TCOM", txt(0, "Composer"), 4) +
         fr("TPE1", txt(1, "Artist"), 4) + fr("COMM", COMM, 4) + fr("TENC", b"", 4) + fr("WXXX", b"", 4) +
         fr("TCOP", b"", 4) + fr("TOPE", b"", 4) + fr("TDRC", txt(0, "1999-05-06"), 4))
    write("v24_broken_popm.mp3", tag(4, f, padding=200) + audio)

    # ID3v2.2 with a volume adjustment (no ID3v2.4 form) and a UTF-16 genre; no padding.
    f = (fr("TT2", txt(0, "Old Title"), 2) + fr("TP1", txt(1, "Artist"), 2) + fr("TAL", txt(0, "Album"), 2) +
         fr("TYE", txt(0, "1999"), 2) + fr("TCO", txt(1, "(3)Dance"), 2) + fr("RVA", RVA[:6], 2) +
         fr("COM", COMM, 2) + fr("PIC", b"\0JPG\3\0" + PICTURE, 2))
    write("v22_rva.mp3", tag(2, f) + audio + v1("Old Title", "1999"))

    # ID3v2.3 with a UTF-16 genre "(3)Dance", a volume adjustment and a picture.
    f = (fr("TIT2", txt(1, "Old Title"), 3) + fr("TCON", txt(1, "(3)Dance"), 3) + fr("TYER", txt(0, "1999"), 3) +
         fr("RVAD", RVA, 3) + fr("APIC", b"\0image/jpeg\0\3\0" + PICTURE, 3) +
         fr("TXXX", b"\0REPLAYGAIN_TRACK_GAIN\0-6.5 dB", 3) + fr("TPE1", txt(0, "Artist"), 3, status=0x40))
    write("v23_utf16_genre.mp3", tag(3, f, padding=300) + audio)

    # ID3v2.3 with an extended header that carries the padding size and a CRC of the frames.
    f = (fr("TIT2", txt(0, "Old Title"), 3) + fr("TYER", txt(0, "1999"), 3) + fr("TPE1", txt(0, "Artist"), 3) +
         fr("PRIV", b"owner@example\0\1\2\3\xff", 3))
    ext = struct.pack(">IHII", 10, 0x8000, 64, zlib.crc32(f))
    write("v23_extended_header.mp3", tag(3, f, flags=0x40, padding=64, ext=ext) + audio + v1("Old", "1999"))

    # ID3v2.3 unsynchronised as a whole: the frames hold false synchronisations.
    f = (fr("TIT2", txt(1, "Old Title"), 3) + fr("APIC", b"\0image/jpeg\0\3\0" + PICTURE, 3) +
         fr("TYER", txt(0, "1999"), 3) + fr("TPE1", txt(1, "Ärtist"), 3))
    body = unsync(f) + b"\0" * 32
    write("v23_unsynchronised.mp3", b"ID3\3\0\x80" + ss(len(body)) + body + audio)

    # ID3v2.4 frames unsynchronised one by one, with data length indicators.
    pic = b"\0image/jpeg\0\3\0" + PICTURE
    f = (fr("TIT2", txt(0, "Old Title"), 4) + fr("APIC", ss(len(pic)) + unsync(pic), 4, fmt=0x03) +
         fr("TPE1", ss(9) + unsync(txt(1, "Art")), 4, fmt=0x03) + fr("TDRC", txt(0, "1999"), 4))
    write("v24_frame_unsync.mp3", tag(4, f, padding=50) + audio)

    # Compressed frames: ID3v2.3 (inflated size in front) and ID3v2.4 (data length indicator).
    packed = lambda b: zlib.compress(b)
    art, title = txt(0, "Compressed Artist " * 4), txt(0, "Compressed Old Title")
    f = (fr("TIT2", struct.pack(">I", len(title)) + packed(title), 3, fmt=0x80) +
         fr("TPE1", struct.pack(">I", len(art)) + packed(art), 3, fmt=0x80) + fr("TYER", txt(0, "1999"), 3))
    write("v23_compressed.mp3", tag(3, f, padding=100) + audio)
    f = (fr("TIT2", txt(0, "Old Title"), 4) + fr("TPE1", ss(len(art)) + packed(art), 4, fmt=0x09) +
         fr("TDRC", txt(0, "1999"), 4))
    write("v24_compressed.mp3", tag(4, f, padding=100) + audio)

    # Two tags one after the other (a tagger that put a new tag in front of the old one).
    first = tag(3, fr("TIT2", txt(0, "Old Title"), 3) + fr("TYER", txt(0, "1999"), 3) +
                fr("TPE1", txt(0, "First"), 3), padding=20)
    second = tag(3, fr("TIT2", txt(0, "Older Title"), 3) + fr("TPE1", txt(0, "Second"), 3) +
                 fr("TALB", txt(0, "Album"), 3))
    write("duplicate_tags.mp3", first + second + audio)

    # APEv2 and Lyrics3v2 trailers between the audio and the ID3v1 tag.
    item = lambda k, v: struct.pack("<II", len(v), 0) + k + b"\0" + v
    items = item(b"Title", b"Ape Title") + item(b"Artist", b"Ape Artist")
    size = len(items) + 32
    ape = (b"APETAGEX" + struct.pack("<IIII", 2000, size, 2, 0xA0000000) + b"\0" * 8 + items +
           b"APETAGEX" + struct.pack("<IIII", 2000, size, 2, 0x80000000) + b"\0" * 8)
    f = fr("TIT2", txt(0, "Old Title"), 4) + fr("TDRC", txt(0, "1999"), 4) + fr("TPE1", txt(0, "Artist"), 4)
    write("ape_trailer.mp3", tag(4, f, padding=64) + audio + ape + v1("Old Title", "1999"))
    fields = b"IND0000210" + b"LYR00011hello world"
    lyrics = b"LYRICSBEGIN" + fields + b"%06d" % (len(fields) + 11) + b"LYRICS200"
    f = fr("TIT2", txt(0, "Old Title"), 3) + fr("TYER", txt(0, "1999"), 3) + fr("USLT", b"\0eng\0hello world", 3)
    write("lyrics3_trailer.mp3", tag(3, f, padding=10) + audio + lyrics + v1("Old Title", "1999"))

    # No padding at all: the edit must make room.
    f = (fr("APIC", b"\0image/jpeg\0\3\0" + PICTURE * 4, 4) + fr("TIT2", txt(0, "Old"), 4) +
         fr("TDRC", txt(0, "1999"), 4) + fr("TPE1", txt(0, "Artist"), 4) + fr("UFID", b"owner\0id-123", 4))
    write("v24_no_padding.mp3", tag(4, f) + audio)

    # A tag appended at the end (with a footer), before the ID3v1 tag.
    f = fr("TIT2", txt(0, "Old Title"), 4) + fr("TDRC", txt(0, "1999"), 4) + fr("TPE1", txt(0, "Artist"), 4)
    appended = tag(4, f, flags=0x10)
    appended += b"3DI" + appended[3:10]
    write("v24_appended.mp3", audio + appended + v1("Old Title", "1999"))

    # ID3v2.4 with an extended header carrying a CRC, and a frame whose size a writer stored as a plain
    # number.
    f = (fr("TIT2", txt(0, "Old Title"), 4) + fr("COMM", b"\0eng\0" + b"long comment " * 20, 4, plain=True) +
         fr("TDRC", txt(0, "1999"), 4) + fr("TPE1", txt(0, "Artist"), 4))
    crc = zlib.crc32(f + b"\0" * 40)
    ext = ss(12) + b"\1\x20\5" + bytes([(crc >> 28) & 0x0F, (crc >> 21) & 0x7F, (crc >> 14) & 0x7F,
                                        (crc >> 7) & 0x7F, crc & 0x7F])
    write("v24_extended_crc_plain_size.mp3", tag(4, f, flags=0x40, padding=40, ext=ext) + audio)

    # Bytes behind the last frame that are no frame (a writer's leftovers), then padding.
    f = fr("TIT2", txt(0, "Old Title"), 3) + fr("TYER", txt(0, "1999"), 3) + fr("TPE1", txt(0, "Artist"), 3)
    write("v23_leftovers.mp3", tag(3, f + b"junk\x01\x02leftover", padding=30) + audio)
    return names


def find_tag(d):
    if d[:3] == b"ID3":
        start = 0
    else:
        end = len(d) - (128 if len(d) >= 128 and d[-128:-125] == b"TAG" else 0)
        if d[end - 10:end - 7] != b"3DI":
            return None
        start = end - 20 - unss(d[end - 4:end])
    v, flags, size = d[start + 3], d[start + 5], unss(d[start + 6:start + 10])
    return start, start + 10 + size + (10 if v == 4 and flags & 0x10 else 0)


def walk(d, start):
    v, flags, size = d[start + 3], d[start + 5], unss(d[start + 6:start + 10])
    area = d[start + 10:start + 10 + size]
    if v <= 3 and flags & 0x80:
        area = area.replace(b"\xff\x00", b"\xff")
    pos = 0
    if flags & 0x40 and v == 3:
        pos = struct.unpack(">I", area[:4])[0] + 4
    elif flags & 0x40 and v == 4:
        pos = unss(area[:4])
    crc = None
    if flags & 0x40 and v == 3 and struct.unpack(">H", area[4:6])[0] & 0x8000:
        padding = struct.unpack(">I", area[6:10])[0]
        crc = zlib.crc32(area[pos:len(area) - padding]) == struct.unpack(">I", area[10:14])[0]
    elif flags & 0x40 and v == 4 and area[5] & 0x20:
        at = 6 + (1 if area[5] & 0x40 else 0) + 1
        stored = 0
        for b in area[at:at + 5]:
            stored = (stored << 7) | b
        crc = zlib.crc32(area[pos:]) == stored
    hs, idlen = (6, 3) if v == 2 else (10, 4)
    valid = lambda b: re.fullmatch(rb"[A-Z0-9]{%d}" % idlen, b) is not None or b == b"\0" * idlen
    frames = []
    while pos + hs <= len(area) and area[pos] != 0:
        fid = area[pos:pos + idlen]
        if not valid(fid):
            break
        if v == 2:
            n = int.from_bytes(area[pos + 3:pos + 6], "big")
        elif v == 3:
            n = struct.unpack(">I", area[pos + 4:pos + 8])[0]
        else:
            n = unss(area[pos + 4:pos + 8])
            after = area[pos + hs + n:pos + hs + n + 4]
            if len(after) == 4 and not valid(after):
                n = struct.unpack(">I", area[pos + 4:pos + 8])[0]
        if pos + hs + n > len(area):
            break
        frames.append([fid.decode(), area[pos + idlen + (3 if v == 2 else 4):pos + hs].hex(),
                       area[pos + hs:pos + hs + n].hex()])
        pos += hs + n
    return v, frames, area[pos:].rstrip(b"\0").hex(), crc


def dump(path):
    from mutagen.id3 import ID3, ID3NoHeaderError
    d = open(path, "rb").read()
    digest = lambda b: hashlib.sha1(b).hexdigest()
    has_v1 = len(d) >= 128 and d[-128:-125] == b"TAG"
    end_of_audio = len(d) - (128 if has_v1 else 0)
    out = {"v1": d[-128:].hex() if has_v1 else ""}
    found = find_tag(d)
    if found is None:
        out.update(version=0, before=digest(d[:end_of_audio]), after=digest(b""), frames=[], rest="")
    else:
        start, end = found
        version, frames, rest, crc = walk(d, start)
        out.update(version=version, before=digest(d[:start]), after=digest(d[end:end_of_audio]), frames=frames,
                   rest=rest, crc=crc)
    try:
        t = ID3(path, load_v1=False, translate=False)
        out["mutagen"] = sorted([f.HashKey, f._writeData().hex()] for f in t.values())
        out["mutagen_text"] = {f.HashKey: str(f.text[0]) for f in t.values() if hasattr(f, "text") and f.text}
    except ID3NoHeaderError:
        out["mutagen"], out["mutagen_text"] = [], {}
    print(json.dumps(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        os.makedirs(sys.argv[2], exist_ok=True)
        print(json.dumps(make(sys.argv[2], open(sys.argv[3], "rb").read())))
    else:
        dump(sys.argv[2])
