# A stand-in for the indexing engine's control link: listens on 127.0.0.1, answers the identification word
# and scripted commands with frames of 1024 bytes, cut into pieces of a chosen size. Prints "port N" once
# listening and "got TEXT" for every frame it receives.
import json, socket, sys

FRAME = 1024
script = json.loads(sys.argv[1])


def frame(text):
    data = text.encode("latin-1")
    return data + b"\0" * (FRAME - len(data))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def send(conn, reply):
    data = b"".join(frame(t) for t in reply.get("send", []))
    step = reply.get("chunk") or len(data) or 1
    for i in range(0, len(data), step):
        conn.sendall(data[i:i + step])


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(4)
say("port %d" % server.getsockname()[1])
while True:
    conn, _ = server.accept()
    buffer = b""
    closed = False
    while not closed:
        data = conn.recv(65536)
        if not data:
            break
        buffer += data
        while len(buffer) >= FRAME:
            text = buffer[:FRAME].split(b"\0", 1)[0].decode("latin-1")
            buffer = buffer[FRAME:]
            say("got " + text)
            if text == script["hail"]:
                reply = {"send": [script["answer"]]}
            else:
                reply = script.get("on", {}).get(text, {})
            send(conn, reply)
            if reply.get("close"):
                closed = True
                break
    conn.close()
