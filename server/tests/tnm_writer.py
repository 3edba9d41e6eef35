"""Writes module archives (.tnm) for the tests: python3 tnm_writer.py OUT.tnm SPEC.json

SPEC: {"entries": [{"folder": "images", "name": "a.gif", "content_hex": "...", "date": "2024-01-02 03:04:05",
                    "number": 1, "head_length": null, "record_length": null, "check": null}],
       "total_length": null, "marker": 164, "magic": "TNMOD", "count": null}
Fields left null take their correct values; the others let a test damage one thing at a time."""
import json
import struct
import sys
import zlib


def build(spec):
    body = b""
    entries = spec["entries"]
    for i, e in enumerate(entries, start=1):
        content = bytes.fromhex(e.get("content_hex", ""))
        name = e["name"].encode("latin-1")
        record_length = e.get("record_length")
        if record_length is None:
            record_length = len(content)
        record = b"\0".join([e.get("folder", "").encode("latin-1"), name, str(record_length).encode(),
                             e.get("date", "2024-01-02 03:04:05").encode("latin-1"), content])
        packed = zlib.compress(record)
        if e.get("damage_data"):
            packed = packed[:2] + bytes(b ^ 0x5A for b in packed[2:])
        number = e.get("number") or i
        head_length = e.get("head_length")
        if head_length is None:
            head_length = len(content)
        check = e.get("check")
        if check is None:
            check = len(name) & 0xFF
        body += struct.pack("<Bii", number & 0xFF, head_length, len(packed)) + b"\0\0" + packed + bytes([check])
    count = spec.get("count")
    if count is None:
        count = len(entries)
    total = 13 + len(body)
    if spec.get("total_length") is not None:
        total = spec["total_length"]
    head = spec.get("magic", "TNMOD").encode() + b"\x01" + struct.pack("<ih", total, count) + \
        bytes([spec.get("marker", 164)])
    return head + body


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        spec = json.load(f)
    with open(sys.argv[1], "wb") as out:
        out.write(build(spec))
