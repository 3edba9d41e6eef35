"""Loopback HTTP server with scripted answers for the transfer tests.

usage: loopback_server.py ROOT [CERT KEY]
Prints the port on its first line. Every request is appended to ROOT/requests.log as one JSON line.

  /range/NAME        206 with a length for "Range: bytes=N-", else 200 with the whole file
  /plain/NAME        200 with the whole file, ranges ignored
  /nolength/NAME     200 without a length, the body ends when the connection closes
  /early/NAME        206 announcing the whole length, half of it sent, then the connection closes
  /trickle/NAME      206 with a length, a few bytes, then silence for a minute
  /silent            no answer at all for a minute
  /status/CODE       that status with a short body
  /redirect/N/REST   N hops of 302, then /REST
  /redirect-to?url=U 302 to U
  /reply/NAME        200 with the bytes of ROOT/NAME.reply (scripted information replies)
"""
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as f:
            f.write(json.dumps({"path": self.path, "range": self.headers.get("Range"),
                                "encoding": self.headers.get("Accept-Encoding")}) + "\n")

    def file_bytes(self, name):
        with open(os.path.join(ROOT, os.path.basename(name)), "rb") as f:
            return f.read()

    def send(self, code, body, headers=(), length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")[1:]
        kind = parts[0] if parts else ""
        rng = self.headers.get("Range")
        m = re.match(r"bytes=(\d+)-$", rng or "")
        if kind == "range":
            data = self.file_bytes(parts[1])
            if m:
                start = int(m.group(1))
                part = data[start:]
                self.send(206, part, [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
            else:
                self.send(200, data)
        elif kind == "plain":
            self.send(200, self.file_bytes(parts[1]))
        elif kind == "nolength":
            data = self.file_bytes(parts[1])
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif kind == "early":
            data = self.file_bytes(parts[1])
            self.send_response(206)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Content-Range", "bytes 0-%d/%d" % (len(data) - 1, len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "trickle":
            data = self.file_bytes(parts[1])
            self.send_response(206)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Content-Range", "bytes 0-%d/%d" % (len(data) - 1, len(data)))
            self.end_headers()
            self.wfile.write(data[:16])
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
        elif kind == "silent":
            time.sleep(60)
            self.close_connection = True
        elif kind == "status":
            self.send(int(parts[1]), b"scripted status\n")
        elif kind == "redirect":
            hops = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/redirect/%d/%s" % (hops - 1, rest) if hops > 1 else "/" + rest
            self.send(302, b"", [("Location", target)])
        elif kind == "redirect-to":
            target = urllib.parse.parse_qs(url.query)["url"][0]
            self.send(302, b"", [("Location", target)])
        elif kind == "reply":
            self.send(200, self.file_bytes(parts[1] + ".reply"))
        else:
            self.send(404, b"no such path\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
