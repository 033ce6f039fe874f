#!/usr/bin/env python3
"""Times the real program in a pseudo-terminal of 80 x 25 on the two jobs a user prints most,
each against what a Linux user would run instead for it, beside the same job headless and the
sequential page-file floor, on generated documents; reports peak memory and idle CPU.

    bench/terminal_bench.py [--sizes 1,10,50] [--jobs two-up,booklet] [--repeat 3] [--build build]

The jobs, each with borders and page numbers, printed into a file:
  two-up   landscape two-up, single-sided; peer: enscript -2 -r -B -o out.ps DOC
  booklet  landscape booklet, both sides; peer: enscript -B -p - DOC | psbook | psnup -2 > out.ps
For each size and job: starts build/quillet DOC in a pseudo-terminal (its screen output drained
and thrown away, as a terminal would show it), waits for the main screen, presses B and times
the job from the key to the exit, leaving out the fixed waits: the wait before the turn-paper
prompt (from the last screen output of side one to the prompt; the time from the prompt to the
key pressed) and the two-second hold of "Document printed." (from the moment the text shows to
the first screen output after it). Then the same job headless (build/quillet_bench --job), the
same job by quillet --print (the whole run; a booklet on a printer declared to have a duplexer),
the peer when its tools are installed, and the floor (build/quillet_bench --floor) with its steps:
the document read once; page files of the job's number and size created and written; read back;
deleted; the job's printer bytes written. Each figure is the median of --repeat runs, the runs of
the program, the peer and the floor interleaved.
"""
import argparse
import fcntl
import os
import pty
import random
import select
import shutil
import statistics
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


SETTINGS = (b" 201 \r\nL\r\nLPT1:\r\nS\r\nY\r\n" + b" " * 35 + b"\r\n" + b" " * 35 +
            b"\r\nY\r\n" + b" " * 12 + b"\r\n" + b" " * 12 + b"\r\n")
PEER = ("enscript", "psbook", "psnup")
JOBS = {"two-up": b"S", "booklet": b"D"}


def write_settings(doc, sides=b"S"):
    base = os.path.basename(doc).split(".")[0].upper()
    with open(os.path.join(os.path.dirname(doc), base + ".qlt"), "wb") as f:
        f.write(SETTINGS.replace(b"\r\nS\r\n", b"\r\n" + sides + b"\r\n", 1))


def hold_end(run, shown):
    """After "Document printed." showed at `shown`: the end of the job without the hold."""
    # The hold lasts at least 35 ticks (1.92 s); output after 1.5 s is the screen after it.
    while True:
        if not run.drain(0.01):
            pid, status = os.waitpid(run.pid, os.WNOHANG)
            if pid == run.pid:
                run.status = status
                end = time.monotonic()
                return max(0.0, end - shown - DOCUMENT_PRINTED_HOLD)
            continue
        if time.monotonic() >= shown + 1.5:
            after = time.monotonic()
            return run.wait_exit(600) - after


def terminal_job(binary, doc, folder, env, booklet):
    """One job in the pseudo-terminal: seconds without the fixed waits, peak memory in KB."""
    run = TerminalRun(binary, [os.path.basename(doc)], folder, env)
    run.wait_for(b"uit", 10)
    start = time.monotonic()
    run.send(b"B")
    took = 0.0
    if booklet:
        # Side one ends with the screen brought up to date; the prompt follows the fixed wait,
        # its beep first (which may come in a read of its own).
        run.seen = b""
        last_output = start
        while b"Turn paper" not in run.seen:
            if run.drain(0.05):
                if b"Turn paper" not in run.seen and b"\a" not in run.seen:
                    last_output = time.monotonic()
            elif time.monotonic() - start > 600:
                raise TimeoutError("the turn-paper prompt did not show")
        took += last_output - start
        start = time.monotonic()
        run.send(b"x")
    run.wait_for(b"printed.", 600)
    shown = time.monotonic()
    took += (shown - start) + hold_end(run, shown)
    return took, run.peak_kb


def batch_job(binary, doc, folder, env, booklet):
    """The same job by quillet --print, without the screen: seconds of the whole run. A booklet
    goes to a printer declared to have a duplexer, so that nothing waits for the paper."""
    env = dict(env, QUILLET_LPT1_DUPLEX="yes" if booklet else "no")
    start = time.monotonic()
    subprocess.run([binary, "--print", os.path.basename(doc)], cwd=folder, env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def peer_job(doc, folder, booklet):
    out = os.path.join(folder, "peer.ps")
    if booklet:
        command = ["sh", "-c", 'enscript -B -p - "$1" | psbook | psnup -2 > "$2"', "sh", doc, out]
    else:
        command = ["enscript", "-2", "-r", "-B", "-o", out, doc]
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    os.unlink(out)
    return took


def fresh(path):
    """No file under path: a run's printer output is not timed truncating the last run's."""
    if os.path.exists(path):
        os.unlink(path)


def median(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b == b and b > 0 else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1,10,50")
    parser.add_argument("--jobs", default="two-up,booklet")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--idle-seconds", type=float, default=10)
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quillet"))
    bench = os.path.abspath(os.path.join(args.build, "quillet_bench"))
    folder = tempfile.mkdtemp(prefix="quillet-terminal-bench-")
    printer = os.path.join(folder, "printer.prn")
    env = dict(os.environ, TERM=os.environ.get("TERM", "xterm-256color"), QUILLET_LPT1=printer)
    env.setdefault("LANG", "C.UTF-8")
    if not all(shutil.which(tool) for tool in PEER):
        # The peer comes with the other benchmark tools.
        deps = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "deps.sh")
        subprocess.run([deps, "--bench"], check=False)
    have_peer = all(shutil.which(tool) for tool in PEER)
    if not have_peer:
        print("enscript, psbook and psnup could not be installed: no peer column")
    jobs = args.jobs.split(",")
    try:
        print(f"{'size':>6} {'job':>8} {'pages':>6} {'quillet':>8} {'headless':>9} {'peer':>7} "
              f"{'q/peer':>7} {'floor':>7} {'read':>6} {'create':>7} {'readbk':>7} "
              f"{'delete':>7} {'output':>7} {'q/create':>9} {'peak MB':>8} {'--print':>8} "
              f"{'p/peer':>8}")
        for mb in [int(s) for s in args.sizes.split(",")]:
            doc = os.path.join(folder, f"doc{mb}.txt")
            make_document(doc, mb)
            lines = feeds = 0
            with open(doc, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    lines += block.count(b"\n")
                    feeds += block.count(b"\f")
            pages = lines // 66 + feeds + 1
            for job in jobs:
                booklet = job == "booklet"
                write_settings(doc, JOBS[job])
                terminal, headless, batch, peer, floor, peak = [], [], [], [], [], 0
                for _ in range(args.repeat):
                    # Each run prints into a fresh file, as the peer writes its own.
                    fresh(printer)
                    took, peak_kb = terminal_job(binary, doc, folder, env, booklet)
                    terminal.append(took)
                    peak = max(peak, peak_kb / 1024)
                    out_size = os.path.getsize(printer)
                    fresh(printer)
                    headless.append(float(subprocess.run(
                        [bench, "--job", os.path.basename(doc)], cwd=folder,
                        capture_output=True, text=True, check=True).stdout))
                    fresh(printer)
                    batch.append(batch_job(binary, doc, folder, env, booklet))
                    if have_peer:
                        peer.append(peer_job(doc, folder, booklet))
                    floor.append([float(v) for v in subprocess.run(
                        [bench, "--floor", doc, str(pages), str(out_size)], cwd=folder,
                        capture_output=True, text=True, check=True).stdout.split()])
                q, h, b, p = median(terminal), median(headless), median(batch), median(peer)
                parts = [median([f[i] for f in floor]) for i in range(6)]
                cells = " ".join(f"{v:>{w}.3f}" for v, w in zip(parts, (7, 6, 7, 7, 7, 7)))
                print(f"{mb:>4}MB {job:>8} {pages:>6} {q:>8.3f} {h:>9.3f} {p:>7.3f} "
                      f"{ratio(q, p):>7.2f} {cells} {ratio(q, parts[2]):>9.2f} {peak:>8.1f} "
                      f"{b:>8.3f} {ratio(b, p):>8.2f}", flush=True)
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
        time.sleep(0.5)  # the start-up's last work (the rest of the first frame) left out
        before = cpu_seconds(run.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(run.pid) - before
        run.send(b"Q")
        run.wait_exit(10)
        print(f"idle at the menu: {100 * used / args.idle_seconds:.2f}% CPU over "
              f"{args.idle_seconds:g} s")

        # A booklet stops at the turn-paper prompt between its two sides.
        write_settings(doc, JOBS["booklet"])
        run = TerminalRun(binary, [os.path.basename(doc)], folder, env)
        run.wait_for(b"uit", 10)
        run.send(b"B")
        run.wait_for(b"Turn paper", 60)
        before = cpu_seconds(run.pid)
        time.sleep(args.idle_seconds)
        used = cpu_seconds(run.pid) - before
        run.send(b"x")
        run.wait_exit(60)
        print(f"idle at the turn-paper prompt: {100 * used / args.idle_seconds:.2f}% CPU over "
              f"{args.idle_seconds:g} s")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
