"""A CD-database server on loopback for the lookup tests: answers the HTTP transport of the CDDB protocol
from a script and logs every request body.

usage: cddb_server.py SCRIPT.json LOG
SCRIPT: a list of rules {"prefix": command start, "reply": text, "mode": "normal" | "stall" | "huge" |
"status500" | "endless" | "trickle"}; the first rule whose prefix starts the command answers. "endless" sends a
reply without end, a block at a time, until the client closes the connection, and then logs "closed";
"trickle" does the same with a short line now and then, so the reply never reaches a size cap. Prints the
port, then serves.
"""
import json
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

rules = json.load(open(sys.argv[1], encoding="utf-8"))
log_path = sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_text(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=ISO-8859-1")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        with open(log_path, "ab") as log:
            log.write(self.path.encode() + b" " + (self.headers.get("Content-Type") or "").encode() + b" " + raw + b"\n")
        form = urllib.parse.parse_qs(raw.decode("latin-1"))
        command = form.get("cmd", [""])[0]
        for rule in rules:
            if command.startswith(rule["prefix"]):
                mode = rule.get("mode", "normal")
                if mode == "stall":
                    time.sleep(60)
                    return
                if mode in ("endless", "trickle"):
                    self.send_response(200)
                    self.send_header("Content-Type", "text/plain; charset=ISO-8859-1")
                    self.end_headers()
                    block = b"x" * (65536 if mode == "endless" else 8)
                    try:
                        self.wfile.write(b"211 Found inexact matches\r\n")
                        while True:
                            self.wfile.write(b"rock 01234567 " + block + b"\r\n")
                            self.wfile.flush()
                            time.sleep(0.02 if mode == "endless" else 0.05)
                    except OSError:
                        with open(log_path, "ab") as log:
                            log.write(b"closed\n")
                    return
                if mode == "huge":
                    self.send_text(200, b"211 Found inexact matches\r\n" + b"rock 01234567 " + b"x" * (3 << 20))
                    return
                code = 500 if mode == "status500" else 200
                self.send_text(code, rule["reply"].encode("latin-1"))
                return
        self.send_text(200, b"500 Unrecognized command\r\n")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
