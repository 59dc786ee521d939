#!/usr/bin/env python3
"""Writes one line per TFTP packet seen on a network interface, in either direction,
until it is ended (SIGTERM). Lines look like
  10.77.0.1:40211 > 10.77.0.50:3001 OACK blksize=1468 windowsize=8
  10.77.0.50:3001 > 10.77.0.1:40211 ACK 0
so that a boot test can check what was negotiated on the wire.

Usage: tftp-watch.py INTERFACE OUTPUT-FILE   (needs root: a packet socket)
"""
import signal
import socket
import struct
import sys

OPCODES = {1: "RRQ", 2: "WRQ", 3: "DATA", 4: "ACK", 5: "ERROR", 6: "OACK"}


def describe(payload):
    if len(payload) < 2:
        return None
    opcode = struct.unpack("!H", payload[:2])[0]
    name = OPCODES.get(opcode)
    if name is None:
        return None
    body = payload[2:]
    if name in ("DATA", "ACK") and len(body) >= 2:
        block = struct.unpack("!H", body[:2])[0]
        return f"{name} {block}" + (f" {len(body) - 2} bytes" if name == "DATA" else "")
    if name == "ERROR" and len(body) >= 2:
        code = struct.unpack("!H", body[:2])[0]
        message = body[2:].split(b"\0")[0].decode("latin-1")
        return f"ERROR {code} {message!r}"
    fields = [f.decode("latin-1") for f in body.split(b"\0")[:-1]]
    if name == "OACK":
        pairs = zip(fields[0::2], fields[1::2])
    else:
        pairs = [("file", fields[0] if fields else "")] + list(zip(fields[2::2], fields[3::2]))
    return name + " " + " ".join(f"{k.lower()}={v}" for k, v in pairs)


def main():
    interface, output = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(0x0003))
    sock.bind((interface, 0))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(output, "w", buffering=1) as out:
        while True:
            frame = sock.recv(65535)
            if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
                continue
            ihl = (frame[14] & 0x0F) * 4
            udp = 14 + ihl
            sport, dport = struct.unpack("!HH", frame[udp:udp + 4])
            if 67 in (sport, dport) or 68 in (sport, dport):
                continue
            text = describe(frame[udp + 8:])
            if text is None:
                continue
            src = socket.inet_ntoa(frame[26:30])
            dst = socket.inet_ntoa(frame[30:34])
            out.write(f"{src}:{sport} > {dst}:{dport} {text}\n")


if __name__ == "__main__":
    main()
