#!/usr/bin/python3
"""Generates a small music folder for the page tests: tagged MP3 tones made with lame, one tagged WMA tone and a
cover picture made with ffmpeg. Usage: make_site.py FOLDER"""
import math
import os
import struct
import subprocess
import sys
import wave

TRACKS = [
    # artist, album, title, track, seconds, frequency
    ("Harbour Lights", "Northern Shore", "Morning Tide", 1, 3, 440),
    ("Harbour Lights", "Northern Shore", "Lighthouse Keeper", 2, 2, 494),
    ("Harbour Lights", "Northern Shore", "Evening Fog", 3, 2, 523),
    ("Harbour Lights", "Quiet Rooms", "Paper Lantern", 1, 2, 587),
    ("Velvet Engine", "Copper Sky", "Rusty Compass", 1, 2, 659),
    ("Velvet Engine", "Copper Sky", "Saturday Rain", 2, 2, 698),
]


def tone(path, seconds, freq):
    rate = 22050
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(rate * seconds):
            frames += struct.pack("<h", int(8000 * math.sin(2 * math.pi * freq * i / rate)))
        w.writeframes(bytes(frames))


def main(folder):
    for artist, album, title, track, seconds, freq in TRACKS:
        where = os.path.join(folder, artist, album)
        os.makedirs(where, exist_ok=True)
        wav = os.path.join(where, "tmp.wav")
        tone(wav, seconds, freq)
        mp3 = os.path.join(where, "%02d %s.mp3" % (track, title))
        subprocess.run(["lame", "--quiet", "-b", "64", "--tt", title, "--ta", artist, "--tl", album,
                        "--tn", str(track), "--ty", "2026", "--add-id3v2", wav, mp3], check=True)
        os.remove(wav)
    # One WMA file, which browsers cannot play: its page offers the download instead.
    where = os.path.join(folder, "Velvet Engine", "Copper Sky")
    wav = os.path.join(where, "tmp.wav")
    tone(wav, 2, 740)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "wmav2", "-b:a", "64k",
                    "-metadata", "title=Window Seat", "-metadata", "artist=Velvet Engine",
                    "-metadata", "album=Copper Sky", "-metadata", "track=3",
                    os.path.join(where, "03 Window Seat.wma")], check=True)
    os.remove(wav)
    cover = os.path.join(folder, "Harbour Lights", "Northern Shore", "cover.jpg")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x336699:s=600x400",
                    "-frames:v", "1", cover], check=True)


if __name__ == "__main__":
    main(sys.argv[1])
