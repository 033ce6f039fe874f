#!/usr/bin/env python3
"""Times Quillet where the printer takes PDF, each against what a user would run instead, in one
run on the same machine, and reports the ratios and the peak memory:

    bench/pdf_bench.py [--sizes 10,50] [--pages 700] [--repeat 3] [--build build]

  booklet  a document of --sizes MB printed as a booklet by `quillet --print` into a port led to
           a .pdf path (QUILLET_LPT1=booklet.pdf, the printer declared to print both sides, so
           nothing waits for the paper); peer: CUPS' own chain,
           texttopdf DOC | pdftopdf booklet=on > out.pdf (cups-filters). Beside it, the same job
           into a raw PCL capture, for what the rendering adds.
  preview  a capture of --pages portrait sheet sides drawn to PNG at 150 dpi by quillet-render;
           peer: a PCL interpreter built from public source (gpcl6 or pcl6 on the PATH, PNG
           greyscale at 150 dpi) where one is installed, else skipped with a word.

Each figure is the median of --repeat runs, the runs of Quillet and of the peer interleaved;
peak memory is the largest resident size of any of them. Figures are reported, not judged:
the goals (booklet at most 0.3 of the chain's time, the preview no slower than the
interpreter, the PDF path under 64 MB) are printed beside them.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_bench import SETTINGS, make_document, median, ratio  # noqa: E402

CUPS_FILTERS = ("/usr/lib/cups/filter", "/usr/libexec/cups/filter")
PCL_INTERPRETERS = ("gpcl6", "pcl6")


def timed(command, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Seconds of one run and its peak resident memory in MB; the run must succeed."""
    # Its messages go to a file: a pipe left unread would stop a talkative filter.
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        took = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            text = err.read().decode(errors="replace").strip()[-400:]
            raise RuntimeError(f"{command[0]} failed ({proc.returncode}): {text}")
    return took, usage.ru_maxrss / 1024


def write_settings(doc, orientation, sides):
    base = os.path.basename(doc).split(".")[0].upper()
    settings = SETTINGS.replace(b"\r\nL\r\n", b"\r\n" + orientation + b"\r\n", 1)
    settings = settings.replace(b"\r\nS\r\n", b"\r\n" + sides + b"\r\n", 1)
    with open(os.path.join(os.path.dirname(doc), base + ".qlt"), "wb") as f:
        f.write(settings)


def find_filter(name):
    for folder in CUPS_FILTERS:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def cups_chain(texttopdf, pdftopdf, doc, out):
    """CUPS' own booklet of a text, as the scheduler runs its filters (job id, user, title,
    copies, options, file): its seconds and peak memory."""
    command = ["sh", "-c",
               '"$1" 1 user doc 1 "" "$3" | "$2" 1 user doc 1 booklet=on > "$4"',
               "sh", texttopdf, pdftopdf, doc, out]
    return timed(command, env=dict(os.environ, PPD="", CHARSET="utf-8"))


def quillet_print(binary, doc, folder, port):
    env = dict(os.environ, QUILLET_LPT1=port, QUILLET_LPT1_DUPLEX="yes", PAPERSIZE="letter")
    if os.path.exists(os.path.join(folder, port)):
        os.unlink(os.path.join(folder, port))
    return timed([binary, "--print", os.path.basename(doc)], cwd=folder, env=env)


def booklets(args, binary, folder):
    texttopdf, pdftopdf = find_filter("texttopdf"), find_filter("pdftopdf")
    if not (texttopdf and pdftopdf):
        deps = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "deps.sh")
        subprocess.run([deps, "--bench"], check=False)
        texttopdf, pdftopdf = find_filter("texttopdf"), find_filter("pdftopdf")
    if not (texttopdf and pdftopdf):
        print("texttopdf and pdftopdf (cups-filters) could not be installed: no peer column")
    print(f"{'size':>6} {'raw PCL':>8} {'.pdf':>7} {'peak MB':>8} {'CUPS':>7} {'CUPS MB':>8} "
          f"{'pdf/CUPS':>9}  (goal <= 0.30, peak < 64 MB)")
    for mb in [int(s) for s in args.sizes.split(",")]:
        doc = os.path.join(folder, f"doc{mb}.txt")
        make_document(doc, mb)
        write_settings(doc, b"L", b"D")
        raw, pdf, peer, peak, peer_peak = [], [], [], 0.0, 0.0
        peer_out = os.path.join(folder, "cups.pdf")
        for _ in range(args.repeat):
            raw.append(quillet_print(binary, doc, folder, "booklet.prn")[0])
            took, rss = quillet_print(binary, doc, folder, "booklet.pdf")
            pdf.append(took)
            peak = max(peak, rss)
            if texttopdf and pdftopdf:
                took, rss = cups_chain(texttopdf, pdftopdf, doc, peer_out)
                peer.append(took)
                peer_peak = max(peer_peak, rss)
        r, p, c = median(raw), median(pdf), median(peer)
        print(f"{mb:>4}MB {r:>8.3f} {p:>7.3f} {peak:>8.1f} {c:>7.3f} {peer_peak:>8.1f} "
              f"{ratio(p, c):>9.2f}", flush=True)
        for name in (doc, peer_out, os.path.join(folder, "booklet.pdf"),
                     os.path.join(folder, "booklet.prn")):
            if os.path.exists(name):
                os.unlink(name)


def previews(args, binary, render, folder):
    # A portrait job of --pages pages: one sheet side each.
    doc = os.path.join(folder, "pages.txt")
    with open(doc, "w") as f:
        for page in range(1, args.pages + 1):
            for line in range(1, 67):
                f.write(f"Page {page}, line {line}: the quick brown fox jumps over the lazy dog\n")
    write_settings(doc, b"P", b"S")
    capture = os.path.join(folder, "pages.prn")
    env = dict(os.environ, QUILLET_LPT1="pages.prn", PAPERSIZE="letter")
    timed([binary, "--print", "pages.txt"], cwd=folder, env=env)
    sides = subprocess.run([render, capture, "--paper", "letter"], capture_output=True,
                           text=True, check=True).stdout.split(":")[1].split()[0]
    peers = [shutil.which(name) for name in PCL_INTERPRETERS if shutil.which(name)]
    ours, theirs, peak = [], [], 0.0
    for _ in range(args.repeat):
        out = os.path.join(folder, "png")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        took, rss = timed([render, capture, os.path.join(out, "q.png"), "--paper", "letter"])
        ours.append(took)
        peak = max(peak, rss)
        size = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
        shutil.rmtree(out)
        if peers:
            os.mkdir(out)
            theirs.append(timed([peers[0], "-dNOPAUSE", "-dBATCH", "-dQUIET", "-sDEVICE=pnggray",
                                 "-r150", "-sPAPERSIZE=letter",
                                 "-sOutputFile=" + os.path.join(out, "p-%d.png"), capture])[0])
            shutil.rmtree(out)
    q, p = median(ours), median(theirs)
    print(f"preview of {sides} pages at 150 dpi: quillet-render {q:.3f} s "
          f"({size / (1 << 20):.1f} MB of PNG, peak {peak:.1f} MB)")
    if peers:
        print(f"  {os.path.basename(peers[0])} {p:.3f} s; quillet/interpreter {ratio(q, p):.2f} "
              f"(goal <= 1.00)")
    else:
        print("  no PCL interpreter (gpcl6 or pcl6) on the PATH: Debian packages none; build "
              "one from its public source and put it on the PATH to compare")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10,50")
    parser.add_argument("--pages", type=int, default=700)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--skip", default="", help="booklet or preview: leave that part out")
    args = parser.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "quillet"))
    render = os.path.abspath(os.path.join(args.build, "quillet-render"))
    folder = tempfile.mkdtemp(prefix="quillet-pdf-bench-")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    try:
        if args.skip != "booklet":
            booklets(args, binary, folder)
        if args.skip != "preview":
            previews(args, binary, render, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    sys.exit(main())
