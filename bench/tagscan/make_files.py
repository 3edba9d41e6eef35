#!/usr/bin/python3
"""Writes the tag-scan benchmark's MP3 files: lame streams (CBR, VBR, mono, MPEG-2) with ID3v2.3 or ID3v2.4 tags
in varied encodings, some with an ID3v1 tag as well."""
import math
import os
import subprocess
import sys
import wave

from mutagen.id3 import ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK

out, count = sys.argv[1], int(sys.argv[2])
os.makedirs(out, exist_ok=True)
src = os.path.join(out, "src.wav")
with wave.open(src, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(b"".join(int(8000 * math.sin(i / 10)).to_bytes(2, "little", signed=True) * 2
                           for i in range(44100 * 3)))
bases = []
for i, args in enumerate([["-b", "128"], ["-V", "4"], ["-m", "m", "-b", "64"], ["--resample", "22.05", "-b", "48"]]):
    path = os.path.join(out, "base%d.mp3" % i)
    subprocess.run(["lame", "--quiet"] + args + [src, path], check=True)
    bases.append(open(path, "rb").read())
    os.remove(path)
os.remove(src)

for i in range(count):
    path = os.path.join(out, "track%05d.mp3" % i)
    with open(path, "wb") as f:
        f.write(bases[i % len(bases)])
    tags = ID3()
    enc = [0, 1, 3][i % 3]
    tags.add(TIT2(encoding=enc, text="Title number %d" % i))
    tags.add(TPE1(encoding=enc, text="Artist %d" % (i % 97)))
    tags.add(TALB(encoding=enc, text="Album %d" % (i % 301)))
    tags.add(TRCK(encoding=0, text="%d/12" % (i % 12 + 1)))
    tags.add(TDRC(encoding=0, text=str(1960 + i % 60)))
    tags.add(TCON(encoding=0, text="(%d)" % (i % 148)))
    tags.save(path, v2_version=3 if i % 2 else 4, v1=2 if i % 5 == 0 else 0)
