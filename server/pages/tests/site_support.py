"""What the curl tests of the pages share: free loopback ports, small WAV files, one GET through curl, and the
wait for a started server's listener."""
import socket
import struct
import subprocess
import time
import wave


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tone(path, frames):
    """A mono 8 kHz WAV file; path may be bytes, for names that are not UTF-8."""
    with open(path, "wb") as f, wave.open(f, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", (i * 97) % 4000 - 2000) for i in range(frames)))


def curl(url, *extra):
    """Status, header text and body of one GET."""
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-D", "-", *extra, url], check=True,
                         stdout=subprocess.PIPE).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, head.decode("latin-1"), body


def wait_for_listener(port):
    for _ in range(400):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
