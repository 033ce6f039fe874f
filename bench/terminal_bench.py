#!/usr/bin/env python3
"""Times the real program in a pseudo-terminal of 80 x 25 against the same job headless and a
plain copy of the same bytes, on generated documents; reports peak memory and idle CPU.

    bench/terminal_bench.py [--sizes 1,10,50] [--build build]

For each size: starts build/quillet DOC in a pseudo-terminal (its screen output drained and
thrown away, as a terminal would show it), waits for the main screen, presses B and times the
job from the key to the exit, less the two seconds "Document printed." is held. Then the same
job headless (build/quillet_bench --job), then a plain copy: the document read, page files of
the job's number and size written, read back and deleted, and a stream the size of the job's
printer output written. The printer port is a file in every run.
"""
import argparse
import fcntl
import os
import pty
import random
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

TICK = 65536 / 1193180
DOCUMENT_PRINTED_HOLD = 36 * TICK  # two seconds of 18 ticks each
WORDS = ["booklet", "sheet", "fold", "page", "printer", "the", "of", "a", "margin", "stack",
         "paper", "and", "turn", "side"]


def make_document(path, megabytes, one_line=False):
    rng = random.Random(42)
    target = megabytes << 20
    with open(path, "wb") as out:
        if one_line:
            chunk = (" ".join(WORDS) + " ").encode() * 4096
            written = 0
            while written < target:
                out.write(chunk)
                written += len(chunk)
            return
        written, lines = 0, 0
        parts = []
        while written < target:
            n = rng.randrange(20, 80)
            line = "\t" if rng.randrange(10) == 0 else ""
            while len(line) < n:
                line += WORDS[rng.randrange(len(WORDS))] + " "
            lines += 1
            if lines % 500 == 0:
                line += "\f"
            line += "\r\n"
            parts.append(line)
            written += len(line)
            if len(parts) >= 10000:
                out.write("".join(parts).encode())
                parts = []
        out.write("".join(parts).encode())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class TerminalRun:
    """The program in a pseudo-terminal; its output is drained into a rolling window."""

    def __init__(self, binary, args, folder, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execve(binary, [binary] + args, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.seen = b""
        self.status = None
        self.peak_kb = 0

    def note_peak(self):
        # The high-water mark of the program's own memory (the fork's parent does not count).
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.peak_kb = max(self.peak_kb, int(line.split()[1]))
        except OSError:
            pass

    def drain(self, timeout):
        self.note_peak()
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.seen = (self.seen + data)[-8192:]
        return True

    def wait_for(self, text, timeout):
        end = time.monotonic() + timeout
        while text not in self.seen:
            if time.monotonic() > end:
                raise TimeoutError(f"{text!r} did not show")
            self.drain(0.05)

    def send(self, data):
        os.write(self.fd, data)

    def wait_exit(self, timeout):
        end = time.monotonic() + timeout
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                return time.monotonic()
            if time.monotonic() > end:
                os.kill(self.pid, 9)
                raise TimeoutError("the program did not end")
            self.drain(0.01)


def plain_copy(doc, pages, out_size, folder):
    buf = bytearray(1 << 16)
    start = time.monotonic()
    with open(doc, "rb", buffering=0) as f:
        while f.readinto(buf):
            pass
    page = bytes(66 * 82)
    names = [os.path.join(folder, f"copy{p}.qpg") for p in range(1, pages + 1)]
    for name in names:
        with open(name, "wb") as f:
            f.write(page)
    for name in names:
        with open(name, "rb", buffering=0) as f:
            while f.readinto(buf):
                pass
    for name in names:
        os.unlink(name)
    with open(os.path.join(folder, "copy.out"), "wb") as f:
        left = out_size
        block = bytes(1 << 16)
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= len(block)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1,10,50")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--idle-seconds", type=float, default=10)
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quillet"))
    bench = os.path.abspath(os.path.join(args.build, "quillet_bench"))
    folder = tempfile.mkdtemp(prefix="quillet-terminal-bench-")
    env = dict(os.environ, TERM=os.environ.get("TERM", "xterm-256color"),
               QUILLET_LPT1=os.path.join(folder, "printer.prn"))
    env.setdefault("LANG", "C.UTF-8")
    try:
        print(f"{'size':>8} {'terminal s':>11} {'headless s':>11} {'copy s':>8} "
              f"{'term/head':>10} {'head/copy':>10} {'peak MB':>8} {'MB/s':>7}")
        for mb in [int(s) for s in args.sizes.split(",")]:
            doc = os.path.join(folder, f"doc{mb}.txt")
            make_document(doc, mb)
            run = TerminalRun(binary, [os.path.basename(doc)], folder, env)
            run.wait_for(b"uit", 10)
            start = time.monotonic()
            run.send(b"B")
            end = run.wait_exit(600)
            terminal = end - start - DOCUMENT_PRINTED_HOLD
            peak = run.peak_kb / 1024
            out_size = os.path.getsize(env["QUILLET_LPT1"])
            headless = float(subprocess.run([bench, "--job", os.path.basename(doc)], cwd=folder,
                                            capture_output=True, text=True, check=True).stdout)
            lines = feeds = 0
            with open(doc, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    lines += block.count(b"\n")
                    feeds += block.count(b"\f")
            copy = plain_copy(doc, lines // 66 + feeds + 1, out_size, folder)
            print(f"{mb:>6}MB {terminal:>11.3f} {headless:>11.3f} {copy:>8.3f} "
                  f"{terminal / headless:>10.2f} {headless / copy:>10.2f} {peak:>8.1f} "
                  f"{mb / terminal:>7.1f}")
            os.unlink(doc)

        doc = os.path.join(folder, "line200.txt")
        make_document(doc, 200, one_line=True)
        run = TerminalRun(binary, [os.path.basename(doc)], folder, env)
        run.wait_for(b"uit", 10)
        run.send(b"B")
        run.wait_exit(600)
        print(f"200 MB single line: peak memory {run.peak_kb / 1024:.1f} MB")
        os.unlink(doc)

        doc = os.path.join(folder, "idle.txt")
        make_document(doc, 1)
        run = TerminalRun(binary, [os.path.basename(doc)], folder, env)
        run.wait_for(b"uit", 10)
        before = cpu_seconds(run.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(run.pid) - before
        run.send(b"Q")
        run.wait_exit(10)
        print(f"idle at the menu: {100 * used / args.idle_seconds:.2f}% CPU over "
              f"{args.idle_seconds:g} s")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
