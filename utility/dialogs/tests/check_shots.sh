#!/bin/sh
# Takes the window screenshots under a private X server and checks that each one holds a picture.
# usage: check_shots.sh PROGRAM FOLDER
set -e
# Its own folder only: the other programs keep their pictures beside it.
rm -rf "$2"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$1" "$2"
exec /usr/bin/python3 - "$2" <<'PY'
import struct, sys, os, zlib
folder = sys.argv[1]
names = ["controls", "dwForm", "ovInfoForm", "bprnForm", "bimgForm", "bcolorForm", "bcolorForm-palette"]
for name in names:
    data = open(os.path.join(folder, name + ".png"), "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    w, h = struct.unpack(">II", data[16:24])
    assert w > 100 and h > 50, (name, w, h)
    # Decompress the image data: a window is not one flat colour.
    idat = b"".join(data[i + 8:i + 8 + struct.unpack(">I", data[i:i + 4])[0]]
                    for i in range(8, len(data)) if data[i + 4:i + 8] == b"IDAT")
    raw = zlib.decompress(idat)
    assert len(set(raw)) > 16, name
    print(name, w, h)
PY
