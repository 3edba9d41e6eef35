#!/usr/bin/python3
"""Builds the cross-check corpus in a folder and prints, as JSON, what mutagen and ffprobe read from each file.

MP3 streams come from the lame command (CBR, VBR, ABR, mono, MPEG-2, MPEG-2.5, no Info frame); tags are
written by mutagen as ID3v2.3 and ID3v2.4 in each text encoding, by hand as ID3v2.2 and ID3v1; WAV files
come from Python's wave module and sox.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import wave

from mutagen.id3 import ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK, TYER
from mutagen.mp3 import MP3

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def tone_wav(path, rate, channels, width, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        frames = bytearray()
        peak = (1 << (8 * width - 1)) - 1
        for i in range(int(rate * seconds)):
            v = int(peak * 0.5 * math.sin(2 * math.pi * 440 * i / rate))
            if width == 1:
                sample = bytes([v + 128])
            else:
                sample = v.to_bytes(width, "little", signed=True)
            frames += sample * channels
        w.writeframes(bytes(frames))


source = os.path.join(out, "source.wav")
tone_wav(source, 44100, 2, 2, 8)

streams = {
    "cbr128": ["-b", "128"],
    "vbr": ["-V", "2"],
    "abr": ["--abr", "96"],
    "mono": ["-m", "m", "-b", "64"],
    "mpeg2": ["--resample", "22.05", "-b", "64"],
    "mpeg25": ["--resample", "8", "-b", "16"],
    "mpeg25vbr": ["--resample", "11.025", "-V", "5"],
    "noinfo": ["-t", "-b", "160"],
}
for name, args in streams.items():
    subprocess.run(["lame", "--quiet"] + args + [source, os.path.join(out, name + ".mp3")], check=True)


def frames_v24(enc, title, artist):
    return [TIT2(encoding=enc, text=title), TPE1(encoding=enc, text=artist), TALB(encoding=enc, text="Album " + title),
            TRCK(encoding=0, text="3/12"), TDRC(encoding=0, text="2004-05-06"), TCON(encoding=enc, text="(17)")]


def tagged(base, name, frames, version, v1=0):
    path = os.path.join(out, name + ".mp3")
    shutil.copy(os.path.join(out, base + ".mp3"), path)
    tags = ID3()
    for f in frames:
        tags.add(f)
    tags.save(path, v2_version=version, v1=v1)


latin = "Café au lait"
wide = "Ключ ✓ 日本"
tagged("cbr128", "v24_latin1", frames_v24(0, latin, "Artiste"), 4)
tagged("vbr", "v24_utf16", frames_v24(1, wide, "Артист"), 4)
tagged("abr", "v24_utf16be", frames_v24(2, wide, "Артист"), 4)
tagged("mono", "v24_utf8", frames_v24(3, wide, "Артист"), 4)
tagged("mpeg2", "v23_latin1",
       [TIT2(encoding=0, text=latin), TPE1(encoding=0, text="A"), TYER(encoding=0, text="1999"),
        TCON(encoding=0, text="Eurodance"), TRCK(encoding=0, text="7")], 3)
tagged("mpeg25", "v23_utf16",
       [TIT2(encoding=1, text=wide), TPE1(encoding=1, text="Артист"), TYER(encoding=0, text="1999"),
        TCON(encoding=1, text="(31)Trance"), TALB(encoding=1, text="Альбом")], 3)
# Both tags: the ID3v2 values win; ID3v1 holds a cut copy.
tagged("vbr", "v24_and_v1", frames_v24(3, "A title much longer than thirty characters", "Both"), 4, v1=2)


def v22(path_in, name, enc):
    def text(s):
        return bytes([enc]) + (s.encode("latin-1") if enc == 0 else s.encode("utf-16"))

    def frame(fid, body):
        return fid + struct.pack(">I", len(body))[1:] + body

    title = latin if enc == 0 else wide
    body = (frame(b"TT2", text(title)) + frame(b"TP1", text("Old")) + frame(b"TAL", text("Disc")) +
            frame(b"TRK", text("9")) + frame(b"TYE", text("1987")) + frame(b"TCO", text("(8)")))
    body += b"\0" * 64
    size = len(body)
    ss = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    data = open(os.path.join(out, path_in + ".mp3"), "rb").read()
    open(os.path.join(out, name + ".mp3"), "wb").write(b"ID3\x02\x00\x00" + ss + body + data)


v22("cbr128", "v22_latin1", 0)
v22("mpeg2", "v22_utf16", 1)

# ID3v1.1 only.
v1 = bytearray(128)
v1[0:3] = b"TAG"
v1[3:3 + 9] = b"Only v1  "
v1[33:33 + 6] = b"Singer"
v1[63:63 + 5] = b"Album"
v1[93:97] = b"1975"
v1[126] = 4
v1[127] = 13
data = open(os.path.join(out, "noinfo.mp3"), "rb").read()
open(os.path.join(out, "v1_only.mp3"), "wb").write(data + bytes(v1))

tone_wav(os.path.join(out, "pcm16.wav"), 44100, 2, 2, 2)
tone_wav(os.path.join(out, "pcm8mono.wav"), 8000, 1, 1, 1)
subprocess.run(["sox", "-n", "-r", "48000", "-c", "6", "-b", "24", os.path.join(out, "sox6ch.wav"), "synth", "1",
                "sine", "440"], check=True)
subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", os.path.join(out, "sox22k.wav"), "synth", "1.5",
                "sine", "300"], check=True)
os.remove(source)


def ffprobe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", path],
                       check=True, capture_output=True, text=True)
    j = json.loads(r.stdout)
    s = j["streams"][0]
    f = j["format"]
    tags = {k.lower(): v for k, v in f.get("tags", {}).items()}
    return {"sample_rate": int(s.get("sample_rate", 0)), "channels": s.get("channels", 0),
            "bits_per_sample": s.get("bits_per_sample", 0), "bit_rate": int(s.get("bit_rate", 0) or 0),
            "duration": float(f.get("duration", 0)), "tags": tags}


def first(tags, fid):
    if tags is None or fid not in tags:
        return ""
    return str(tags[fid].text[0])


result = {}
for name in sorted(os.listdir(out)):
    path = os.path.join(out, name)
    entry = {"ffprobe": ffprobe(path)}
    if name.endswith(".mp3"):
        m = MP3(path)
        i = m.info
        t = m.tags
        genres = t["TCON"].genres if t is not None and "TCON" in t else []
        entry["mutagen"] = {
            "version": i.version, "layer": i.layer, "mode": i.mode, "sample_rate": i.sample_rate,
            "bitrate": i.bitrate, "length": i.length, "cbr": str(i.bitrate_mode) == "BitrateMode.CBR",
            "title": first(t, "TIT2"), "artist": first(t, "TPE1"), "album": first(t, "TALB"),
            "track": first(t, "TRCK"), "year": first(t, "TDRC")[:4], "genre": genres[0] if genres else "",
        }
    result[name] = entry
json.dump(result, sys.stdout, ensure_ascii=False, indent=1)
