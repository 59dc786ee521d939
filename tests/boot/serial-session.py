#!/usr/bin/env python3
"""Runs one emulator with its serial console on standard input/output and plays a
short dialogue with the firmware on it: wait for a text, type a line, and so on.

Usage: serial-session.py --log FILE --limit SECONDS STEP... -- EMULATOR ARGS...
Steps, in order:
  --expect REGEX     wait until the console shows REGEX (Python syntax, multiline)
  --refuse REGEX     fail the session if REGEX shows up at any point
  --send TEXT        type TEXT followed by a carriage return
  --key TEXT         type TEXT as it is (to stop a count-down, say)

Exit status 0 when every step passed within the limit, 1 otherwise (with the end of the
console output on standard error). The emulator is ended in every case; nothing else
is left behind.
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time


def parse(argv):
    if "--" not in argv:
        sys.exit("serial-session.py: missing -- before the emulator's command")
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    log, limit, steps, refused = None, None, [], []
    i = 0
    while i < len(options):
        name = options[i]
        if i + 1 >= len(options):
            sys.exit(f"serial-session.py: {name} needs a value")
        value = options[i + 1]
        if name == "--log":
            log = value
        elif name == "--limit":
            limit = float(value)
        elif name == "--refuse":
            refused.append(re.compile(value, re.M))
        elif name in ("--expect", "--send", "--key"):
            steps.append((name[2:], value))
        else:
            sys.exit(f"serial-session.py: unknown option {name}")
        i += 2
    if log is None or limit is None or not command:
        sys.exit("serial-session.py: --log, --limit and a command are required")
    return log, limit, steps, refused, command


class Console:
    """What the emulator has printed so far, filled by a reader thread."""

    def __init__(self, stream, log):
        self.text = ""
        self.ended = False
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream, log), daemon=True)
        self.thread.start()

    def _read(self, stream, log):
        pending = ""
        with open(log, "wb") as out:
            while True:
                chunk = os.read(stream.fileno(), 4096)
                out.write(chunk)
                out.flush()
                # Firmware consoles draw with escape sequences; keep the text. A sequence
                # cut by the end of a read waits for the rest of it.
                data = pending + chunk.decode("latin-1")
                cut = re.search(r"\x1b[^A-Za-z]{0,16}$", data)
                pending = data[cut.start():] if cut and chunk else ""
                data = data[:cut.start()] if cut and chunk else data
                with self.cond:
                    self.text += re.sub(r"\x1b\[[0-9;?=]*[A-Za-z]", "", data)
                    self.ended = not chunk
                    self.cond.notify_all()
                if not chunk:
                    return

    def wait_for(self, pattern, start, deadline, refused):
        """The end of the first match of pattern at or after start; None on failure."""
        with self.cond:
            while True:
                for bad in refused:
                    hit = bad.search(self.text)
                    if hit:
                        print(f"refused text on the console: {hit.group(0)!r}", file=sys.stderr)
                        return None
                match = pattern.search(self.text, start)
                if match:
                    return match.end()
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    return None
                self.cond.wait(min(left, 0.5))


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    log, limit, steps, refused, command = parse(sys.argv[1:])
    started = time.monotonic()
    deadline = started + limit
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    signal.signal(signal.SIGTERM, lambda *_: (stop(process), sys.exit(1)))
    console = Console(process.stdout, log)
    position, ok = 0, True
    try:
        for kind, value in steps:
            if kind == "expect":
                end = console.wait_for(re.compile(value, re.M), position, deadline, refused)
                if end is None:
                    print(f"not seen within {limit:.0f} s: {value!r}"
                          + (" (the emulator ended)" if console.ended else ""), file=sys.stderr)
                    ok = False
                    break
                position = end
                print(f"  {time.monotonic() - started:6.1f} s  seen {value!r}")
            else:
                process.stdin.write((value + ("\r" if kind == "send" else "")).encode())
                process.stdin.flush()
    finally:
        stop(process)
    print(f"  {time.monotonic() - started:6.1f} s  {'passed' if ok else 'FAILED'}")
    if not ok:
        with console.cond:
            tail = console.text[-3000:]
        print("--- end of the console output ---\n" + tail, file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
