#!/usr/bin/python3
"""Another local user ("nobody") sends each MESSAGE to every socket process PID holds, by every means an
unprivileged user has: to a UDP socket on 127.0.0.1, from the same port on 127.0.0.2 with IP_PKTINFO naming
127.0.0.1 as the source (so it seems to come from the port itself, or from FROM_PORT when given); to a Unix
socket at its path or abstract name, plainly and with credentials naming PID's user. Run as root; prints one line
per try: what was sent where, and "sent" or the system's refusal.

Usage: control_intruder.py PID [--from-port FROM_PORT] MESSAGE..."""
import os
import socket
import struct
import sys

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux's number, where Python does not name it


def sockets_of(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    udp, unix = [], []
    with open("/proc/net/udp") as f:
        for row in f.read().splitlines()[1:]:
            cols = row.split()
            address, port = cols[1].split(":")
            if cols[9] in inodes and address in ("0100007F", "00000000"):
                udp.append(int(port, 16))
    with open("/proc/net/unix") as f:
        for row in f.read().splitlines()[1:]:
            cols = row.split()
            if cols[6] in inodes and len(cols) > 7:
                name = cols[7]
                unix.append(b"\0" + name[1:].encode() if name.startswith("@") else name)
    return udp, unix


def udp_from(source_port, to_port, message):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.2", source_port))
    # struct in_pktinfo: interface 0, the source address to use, the destination (unused when sending).
    info = struct.pack("=I4s4s", 0, socket.inet_aton("127.0.0.1"), socket.inet_aton("0.0.0.0"))
    s.sendmsg([message], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, ("127.0.0.1", to_port))
    s.close()


def unix_to(name, message, as_uid):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind("")
    if as_uid is None:
        s.sendto(message, name)
    else:
        creds = struct.pack("=iII", os.getpid(), as_uid, as_uid)
        s.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS, creds)], 0, name)
    s.close()


def main(argv):
    pid = int(argv[0])
    argv = argv[1:]
    from_port = None
    if argv[:1] == ["--from-port"]:
        from_port, argv = int(argv[1]), argv[2:]
    messages = [m.encode("latin-1") for m in argv]
    owner = os.stat("/proc/%d" % pid).st_uid
    udp, unix = sockets_of(pid)
    tries = []
    for port in udp:
        for m in messages:
            tries.append(("udp %d from 127.0.0.1:%d" % (port, from_port or port), m,
                          lambda p=port, m=m: udp_from(from_port or p, p, m)))
    for name in unix:
        for m in messages:
            for as_uid in (None, owner):
                tries.append(("unix %r%s" % (name, "" if as_uid is None else " as uid %d" % as_uid), m,
                              lambda n=name, m=m, u=as_uid: unix_to(n, m, u)))
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        os.setgroups([])
        os.setresgid(65534, 65534, 65534)
        os.setresuid(65534, 65534, 65534)
        out = []
        for what, message, send in tries:
            try:
                send()
                out.append("%s: %r sent" % (what, message))
            except OSError as e:
                out.append("%s: %r %s" % (what, message, e.strerror))
        os.write(write, ("\n".join(out) + "\n").encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        sys.stdout.write(f.read())
    os.waitpid(child, 0)
    print("tried %d ways at %d UDP and %d Unix sockets" % (len(tries), len(udp), len(unix)))


if __name__ == "__main__":
    main(sys.argv[1:])
