# A loopback HTTPS server with scripted replies, for the update check. argv: certificate, key, routes (JSON:
# path -> {"status", "headers", "body", "delay"}). Prints "port N" once listening and "GET PATH" for every
# request.
import json, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = json.loads(sys.argv[3])
lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        say("GET " + self.path)
        route = routes.get(self.path.split("?", 1)[0])
        if route is None:
            self.send_error(404)
            return
        time.sleep(route.get("delay", 0))
        port = str(self.server.server_address[1])
        body = route.get("body", "").replace("PORT", port).encode("utf-8")
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value.replace("PORT", port))
        if "Content-Type" not in route.get("headers", {}):
            self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
say("port %d" % server.server_address[1])
server.serve_forever()
