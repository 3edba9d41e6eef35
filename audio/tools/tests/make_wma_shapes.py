#!/usr/bin/python3
"""WMA files whose codec descriptions have the shapes real encoders write, and what ffprobe reads from them.

ffmpeg's wmav2 encoder makes each stream and leaves the description empty; the description is then written
into the codec list object (the objects' and the file's sizes follow). Prints, as JSON, each file's name with
ffprobe's sample rate, channels and bit rate, and the description as mutagen reads it.
"""
import json
import os
import struct
import subprocess
import sys

from mutagen.asf import ASF

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

CODEC_LIST = bytes.fromhex("4052d1861d31d011a3a400a0c90348f6")
FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")


def codec_list(description, old):
    """The codec list object `old` with the description of each audio entry replaced."""
    body, pos = old[24 + 16 + 4:], 0
    entries = []
    for _ in range(struct.unpack("<I", old[40:44])[0]):
        kind, name_len = struct.unpack("<HH", body[pos:pos + 4])
        name = body[pos + 4:pos + 4 + 2 * name_len]
        pos += 4 + 2 * name_len
        desc_len = struct.unpack("<H", body[pos:pos + 2])[0]
        desc = body[pos + 2:pos + 2 + 2 * desc_len]
        pos += 2 + 2 * desc_len
        info_len = struct.unpack("<H", body[pos:pos + 2])[0]
        info = body[pos + 2:pos + 2 + info_len]
        pos += 2 + info_len
        if kind == 2:
            desc = (description + "\0").encode("utf-16-le")
        entries.append(struct.pack("<HH", kind, name_len) + name + struct.pack("<H", len(desc) // 2) + desc +
                       struct.pack("<H", len(info)) + info)
    inner = old[24:40] + old[40:44] + b"".join(entries)
    return CODEC_LIST + struct.pack("<Q", 24 + len(inner)) + inner


def describe(path, description):
    d = open(path, "rb").read()
    header_size, count = struct.unpack("<QI", d[16:28])
    objects, pos = [], 30
    while pos < header_size:
        size = struct.unpack("<Q", d[pos + 16:pos + 24])[0]
        obj = d[pos:pos + size]
        if obj[:16] == CODEC_LIST:
            obj = codec_list(description, obj)
        objects.append(obj)
        pos += size
    header = b"".join(objects)
    new_size = 30 + len(header)
    data = d[header_size:]
    total = new_size + len(data)
    for i, obj in enumerate(objects):
        if obj[:16] == FILE_PROPERTIES:
            objects[i] = obj[:40] + struct.pack("<Q", total) + obj[48:]
    with open(path, "wb") as f:
        f.write(d[:16] + struct.pack("<QI", new_size, count) + d[28:30] + b"".join(objects) + data)


shapes = {
    # name: (sample rate, channels, bit rate, description or None for ffmpeg's own empty one)
    "plain_cbr.wma": (44100, 2, 128000, "128 kbps, 44 kHz, stereo 1-pass CBR"),
    "quality_vbr.wma": (44100, 2, 128000, "VBR Quality 100, 44 kHz, 2 channel 16 bit 1-pass VBR"),
    "two_pass_vbr.wma": (44100, 2, 38400, "192 kbps, 44 kHz, 2 channel 24 bit 2-pass VBR"),
    "mono_cbr.wma": (22050, 1, 32000, "32 kbps, 22 kHz, mono 1-pass CBR"),
    "no_description.wma": (44100, 2, 64000, None),
}
result = {}
for name, (rate, channels, bitrate, description) in shapes.items():
    path = os.path.join(out, name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-ar", str(rate), "-ac", str(channels), "-c:a", "wmav2", "-b:a", str(bitrate), path],
                   check=True)
    if description is not None:
        describe(path, description)
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path], check=True,
                           capture_output=True).stdout
    s = json.loads(probe)["streams"][0]
    result[name] = {"sample_rate": int(s["sample_rate"]), "channels": s["channels"],
                    "bit_rate": int(s["bit_rate"]), "description": ASF(path).info.codec_description}
print(json.dumps(result))
