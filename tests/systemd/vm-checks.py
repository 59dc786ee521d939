#!/usr/bin/env python3
"""Boots the test image under QEMU with systemd as PID 1, installs the package on it
with apt, and checks the service from outside: TFTP from this side of the bridge,
commands through the image's test shell on its second serial port.

Usage: vm-checks.py --work DIR --image DIR --payload IMG --limit SECONDS
Runs inside the test's network namespace (the bridge holds 10.78.0.1, the guest is
10.78.0.2). Exit status 0 when every check passed, 1 otherwise. QEMU is ended in every
case (power-off first, then by its id).
"""
import argparse
import hashlib
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

GUEST = "10.78.0.2"
CAP_NET_BIND_SERVICE = 1 << 10


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)
    print(f"  ok: {what}", flush=True)


class Guest:
    """QEMU and the test shell on its ttyS1 (our stdin/stdout pipes)."""

    def __init__(self, image, payload, work, deadline):
        self.deadline = deadline
        self.text = ""
        self.cond = threading.Condition()
        self.ended = False
        self.process = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-machine", "q35", "-m", "1024", "-smp", "2",
             "-nodefaults", "-display", "none", "-no-reboot", "-monitor", "none",
             "-kernel", f"{image}/vmlinuz", "-initrd", f"{image}/initrd.img",
             "-append", "root=/dev/vda rw console=ttyS0 quiet",
             "-drive", f"file={image}/disk.img,format=raw,if=virtio,snapshot=on",
             "-drive", f"file={payload},format=raw,if=virtio,readonly=on",
             "-netdev", "tap,id=net0,ifname=tap0,script=no,downscript=no",
             "-device", "virtio-net-pci,netdev=net0,mac=52:54:00:78:00:02",
             "-serial", f"file:{work}/console.log", "-serial", "stdio"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(f"{work}/qemu.err", "wb"))
        self.log = open(f"{work}/shell.log", "wb")
        threading.Thread(target=self._read, daemon=True).start()
        self.position = 0

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 4096)
            self.log.write(chunk)
            self.log.flush()
            with self.cond:
                self.text += chunk.decode("utf-8", "replace")
                self.ended = not chunk
                self.cond.notify_all()
            if not chunk:
                return

    def wait_for(self, pattern, limit):
        """The match of pattern after what was read so far; the position moves past it."""
        deadline = min(self.deadline, time.monotonic() + limit)
        regex = re.compile(pattern, re.M)
        with self.cond:
            while True:
                match = regex.search(self.text, self.position)
                if match:
                    self.position = match.end()
                    return match
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    raise CheckFailed(f"the guest did not show {pattern!r} in time"
                                      + (" (QEMU ended)" if self.ended else ""))
                self.cond.wait(min(left, 0.5))

    def run(self, command, limit=60, expect_status=0):
        """Runs one line in the guest; its output (status checked unless None)."""
        with self.cond:
            start = len(self.text)
            self.position = start
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        match = self.wait_for(r"^@@status (\d+)\n", limit)
        output = self.text[start:match.start()]
        status = int(match.group(1))
        if expect_status is not None and status != expect_status:
            raise CheckFailed(f"guest command {command!r} exited {status}:\n{output}")
        return output

    def power_off(self):
        if self.process.poll() is not None:
            return
        try:
            self.process.stdin.write(b"systemctl poweroff\n")
            self.process.stdin.flush()
            self.process.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class TftpError(Exception):
    def __init__(self, code, message):
        super().__init__(f"ERROR {code} {message!r}")
        self.code, self.message = code, message


def tftp_get(name, pace=None, limit=30):
    """The whole file name from the guest (lock-step, 512-byte blocks). pace(block) is
    called before each ACK: a slow client."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(limit)
    try:
        sock.sendto(b"\0\1" + name.encode() + b"\0octet\0", (GUEST, 69))
        data, expected, peer = bytearray(), 1, None
        while True:
            packet, sender = sock.recvfrom(65536)
            if peer is None:
                peer = sender
            if sender != peer:
                continue
            opcode = struct.unpack("!H", packet[:2])[0]
            if opcode == 5:
                code = struct.unpack("!H", packet[2:4])[0]
                raise TftpError(code, packet[4:].split(b"\0")[0].decode())
            block = struct.unpack("!H", packet[2:4])[0]
            if opcode != 3:
                raise CheckFailed(f"unexpected packet {packet[:4]!r}")
            if block == expected:
                data += packet[4:]
                expected = (expected + 1) & 0xFFFF
                if pace:
                    pace(block)
            sock.sendto(struct.pack("!HH", 4, block), peer)
            if block == (expected - 1) & 0xFFFF and len(packet) < 516:
                return bytes(data)
    finally:
        sock.close()


def tftp_put(name, payload, limit=30):
    """Sends payload as name; raises TftpError with the server's refusal."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(limit)
    try:
        sock.sendto(b"\0\2" + name.encode() + b"\0octet\0", (GUEST, 69))
        packet, peer = sock.recvfrom(65536)
        opcode = struct.unpack("!H", packet[:2])[0]
        if opcode == 5:
            code = struct.unpack("!H", packet[2:4])[0]
            raise TftpError(code, packet[4:].split(b"\0")[0].decode())
        sock.sendto(struct.pack("!HH", 3, 1) + payload, peer)
        return packet
    finally:
        sock.close()


def refused(call):
    try:
        call()
    except TftpError as error:
        return error
    return None


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def guest_sha256(guest, path):
    return guest.run(f"sha256sum {path}").split()[0]


def main_pid(guest):
    return int(guest.run("systemctl show -p MainPID --value velto-tftpd.service").strip())


def journal(guest, grep, selector="-u velto-tftpd.service"):
    """The unit's journal once a line matching grep is in it (journald writes a little
    after the daemon); the whole text either way."""
    guest.run(f"for i in $(seq 50); do journalctl {selector} -o cat --no-pager | "
              f"grep -q -- '{grep}' && break; sleep 0.2; done")
    return guest.run(f"journalctl {selector} -o cat --no-pager")


def checks(guest):
    started = time.monotonic()
    guest.wait_for(r"^@@ready\n", 180)
    print(f"  the guest's shell answered {time.monotonic() - started:.1f} s after QEMU started")
    check(guest.run("cat /proc/1/comm").strip() == "systemd", "systemd is PID 1")

    # The package, with apt, from the payload disk; the image has every dependency.
    guest.run("mount -o ro /dev/vdb /mnt")
    out = guest.run("cd /mnt && DEBIAN_FRONTEND=noninteractive apt-get install -y "
                    "--no-install-recommends ./velto-tftp_*.deb 2>&1", limit=180)
    check("Setting up velto-tftp" in out, "apt installs ./velto-tftp_*.deb")
    guest.run("apt-get check")
    check(guest.run("id -un velto-tftpd").strip() == "velto-tftpd", "the user velto-tftpd exists")

    # Socket activation: systemd holds UDP 69; the first request starts the service.
    guest.run("systemctl stop velto-tftpd.service && systemctl start velto-tftpd.socket")
    check(guest.run("systemctl is-active velto-tftpd.service", expect_status=None).strip()
          == "inactive", "the service is stopped before the first request")
    listening = guest.run("ss -Hulpn 'sport = :69'")
    check("0.0.0.0:69" in listening and "systemd" in listening,
          "velto-tftpd.socket: systemd listens on UDP 0.0.0.0:69")
    guest.run("head -c 300000 /dev/urandom >/srv/tftp/blob.bin && chmod 644 /srv/tftp/blob.bin")
    blob = tftp_get("blob.bin")
    check(sha256(blob) == guest_sha256(guest, "/srv/tftp/blob.bin") and len(blob) == 300000,
          "a download through socket activation, byte for byte (300000 bytes)")
    check(guest.run("systemctl is-active velto-tftpd.service").strip() == "active",
          "the request started velto-tftpd.service")

    # The user and its one capability.
    pid = main_pid(guest)
    check(guest.run(f"stat -c %U /proc/{pid}").strip() == "velto-tftpd",
          "the daemon runs as velto-tftpd")
    status = guest.run(f"grep -E '^(Uid|Cap(Inh|Prm|Eff|Bnd|Amb)):' /proc/{pid}/status")
    caps = {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^(Cap\w+):\s+([0-9a-f]+)", status, re.M)}
    print("    " + status.strip().replace("\n", "\n    "))
    check(all(value in (0, CAP_NET_BIND_SERVICE) for value in caps.values())
          and caps["CapEff"] == CAP_NET_BIND_SERVICE and caps["CapBnd"] == CAP_NET_BIND_SERVICE,
          "its only capability is CAP_NET_BIND_SERVICE")

    # Uploads into the read-only default.
    error = refused(lambda: tftp_put("new.bin", b"x" * 10))
    check(error is not None and (error.code, error.message) ==
          (1, "File does not exist, create prohibited."),
          f"an upload of a new file is refused: {error}")
    error = refused(lambda: tftp_put("blob.bin", b"x" * 10))
    check(error is not None and (error.code, error.message) ==
          (6, "File exists, overwrite prohibited."),
          f"an upload over a file is refused: {error}")
    check(guest.run("test ! -e /srv/tftp/new.bin && sha256sum /srv/tftp/blob.bin").split()[0]
          == sha256(blob), "the refused uploads changed nothing")

    # The journal: the transfer's line, then JSON with a drop-in.
    text = journal(guest, "sent 300000 bytes")
    check(any("blob.bin" in line and "300000" in line for line in text.splitlines()),
          "journalctl -u velto-tftpd holds the download's line")
    guest.run("mkdir -p /etc/systemd/system/velto-tftpd.service.d && printf '%s\\n' "
              "'[Service]' 'ExecStart=' 'ExecStart=/usr/sbin/velto-tftpd --config "
              "/etc/velto-tftpd.conf --log-format=json' "
              ">/etc/systemd/system/velto-tftpd.service.d/json.conf")
    guest.run("systemctl daemon-reload && systemctl restart velto-tftpd.service")
    check(tftp_get("blob.bin") == blob, "a download with the JSON log on")
    # Only the daemon's log is JSON; its "listening on" line on standard output stays text.
    invocation = guest.run("systemctl show -p InvocationID --value velto-tftpd.service").strip()
    lines = journal(guest, "blob.bin", f"_SYSTEMD_INVOCATION_ID={invocation}").splitlines()
    objects = []
    for line in lines:
        if line.startswith("{"):
            objects.append(json.loads(line))
    check(any("blob.bin" in json.dumps(o) for o in objects),
          f"the journal holds the download as valid JSON ({len(objects)} object(s))")

    # Reload: the next request gets the changed settings, the running transfer finishes.
    guest.run("mkdir -p /srv/tftp2 && echo second-root >/srv/tftp2/only-new.txt && "
              "head -c 2000000 /dev/urandom >/srv/tftp/long.bin && chmod -R a+rX /srv/tftp2 "
              "/srv/tftp/long.bin")
    pid_before = main_pid(guest)
    slow = {"go": threading.Event(), "blocks": 0, "result": None}

    def pace(block):
        slow["blocks"] = block
        if not slow["go"].is_set():
            time.sleep(0.05)

    def slow_get():
        try:
            slow["result"] = tftp_get("long.bin", pace=pace, limit=30)
        except (TftpError, OSError, CheckFailed) as error:
            slow["result"] = error

    thread = threading.Thread(target=slow_get)
    thread.start()
    while slow["blocks"] < 5 and thread.is_alive():
        time.sleep(0.05)
    guest.run("sed -i 's|^RootPath=.*|RootPath=/srv/tftp2|' /etc/velto-tftpd.conf && "
              "systemctl reload velto-tftpd.service")
    check("settings re-read from /etc/velto-tftpd.conf" in
          journal(guest, "settings re-read from /etc/velto-tftpd.conf"),
          "the journal shows the settings re-read")
    check(thread.is_alive(), f"the slow download still runs after the reload "
          f"(block {slow['blocks']})")
    check(tftp_get("only-new.txt") == b"second-root\n",
          "the request after the reload is served from the new root")
    error = refused(lambda: tftp_get("blob.bin"))
    check(error is not None and error.code == 1, f"the old root is no longer served: {error}")
    slow["go"].set()
    thread.join(60)
    result = slow["result"]
    check(isinstance(result, bytes) and sha256(result) == guest_sha256(guest, "/srv/tftp/long.bin"),
          "the download running across the reload finished byte for byte")
    check(main_pid(guest) == pid_before, "reload kept the same process")

    # Hardening as systemd rates it.
    security = guest.run("systemd-analyze security --no-pager velto-tftpd.service 2>&1",
                         limit=120, expect_status=None)
    figure = re.search(r"Overall exposure level for velto-tftpd.service: ([0-9.]+) (\w+)",
                       security)
    check(figure is not None, "systemd-analyze security rates the service")
    print(f"    systemd-analyze security: {figure.group(1)} {figure.group(2)}")
    for line in security.splitlines():
        if line.startswith("✗"):
            print("    " + line.rstrip())
    # 1.5: what the service's needs allow (the network, one capability to bind port 69,
    # the resource calls that raise its open-file limit, the files it stores readable
    # by others, the host's root folder to serve).
    most = float(os.environ.get("VELTO_SECURITY_MAX", "1.5"))
    check(float(figure.group(1)) <= most, f"the exposure level {figure.group(1)} is at most {most}")

    # Purge: the package's files and units go; what the administrator put in /srv/tftp stays.
    guest.run("rm -r /etc/systemd/system/velto-tftpd.service.d && systemctl daemon-reload")
    guest.run("DEBIAN_FRONTEND=noninteractive apt-get purge -y velto-tftp 2>&1", limit=120)
    left = guest.run("ls -d /lib/systemd/system/velto-tftpd.* /etc/velto-tftpd.conf "
                     "/etc/systemd/system/*/velto-tftpd.* /var/lib/systemd/deb-systemd-helper-*/"
                     "velto-tftpd.* /var/lib/systemd/deb-systemd-helper-*/*/velto-tftpd.* "
                     "/usr/sbin/velto-tftpd 2>/dev/null", expect_status=None).split()
    check(left == [], f"apt purge removed the units, settings and links ({left or 'none left'})")
    check(guest.run("ss -Huln 'sport = :69'").strip() == "", "nothing listens on UDP 69")
    check(guest.run("grep -lx velto-tftpd /proc/[0-9]*/comm", expect_status=None).strip() == "",
          "no velto-tftpd process is left")
    check(guest_sha256(guest, "/srv/tftp/blob.bin") == sha256(blob)
          and guest.run("ls /srv/tftp").split() == ["blob.bin", "long.bin"],
          "apt purge left /srv/tftp and its files alone")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--payload", required=True)
    parser.add_argument("--limit", type=float, required=True)
    args = parser.parse_args()
    started = time.monotonic()
    guest = Guest(args.image, args.payload, args.work, started + args.limit)
    status = 0
    try:
        checks(guest)
    except (CheckFailed, TftpError, OSError, ValueError, KeyError, AttributeError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        status = 1
    finally:
        guest.power_off()
    print(f"guest checks took {time.monotonic() - started:.1f} s")
    return status


if __name__ == "__main__":
    sys.exit(main())
