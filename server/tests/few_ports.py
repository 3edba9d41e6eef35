#!/usr/bin/python3
"""Runs a command in a network namespace of its own whose loopback has only a handful of ephemeral ports and
no reuse of connections waiting in TIME_WAIT, as on a machine whose ports a long fuzz run has used up.
Exits 77 (skipped) where no such namespace can be made.

Usage: few_ports.py COMMAND [ARGUMENT...]"""
import fcntl
import os
import socket
import struct
import subprocess
import sys

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def inside(command):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
        f.write("40000 40007")
    with open("/proc/sys/net/ipv4/tcp_tw_reuse", "w") as f:
        f.write("0")
    os.execvp(command[0], command)


def main(argv):
    if argv[1:2] == ["--inside"]:
        inside(argv[2:])
    probe = subprocess.run(["unshare", "-rn", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        print("no network namespace can be made here: skipped")
        return 77
    return subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), "--inside", *argv[1:]]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
