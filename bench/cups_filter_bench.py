#!/usr/bin/env python3
"""Times quillet-cups, the print server's filter, against CUPS' own booklet chain on the same
machine, in one run, and reports the ratio:

    bench/cups_filter_bench.py [--sizes 10] [--repeat 3] [--build build]

  quillet-cups  a document of --sizes MB through the filter as the scheduler runs it for a PDF
                booklet queue (PPD from `quillet-cups --ppd pdf`, the duplexer installed, so the
                whole job is one PDF on standard output);
  CUPS chain    texttopdf DOC | pdftopdf booklet=on (cups-filters), likewise on standard output.

Each figure is the median of --repeat runs, the two interleaved. Goal: the filter at most 0.5 of
the chain's time.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_bench import cups_chain, find_filter, median, ratio, timed  # noqa: E402
from terminal_bench import make_document  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()
    filter_ = os.path.abspath(os.path.join(args.build, "quillet-cups"))
    texttopdf, pdftopdf = find_filter("texttopdf"), find_filter("pdftopdf")
    if not (texttopdf and pdftopdf):
        deps = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "deps.sh")
        subprocess.run([deps, "--bench"], check=False)
        texttopdf, pdftopdf = find_filter("texttopdf"), find_filter("pdftopdf")
    folder = tempfile.mkdtemp(prefix="quillet-cups-bench-")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    try:
        ppd = os.path.join(folder, "booklet.ppd")
        with open(ppd, "wb") as f:
            f.write(subprocess.run([filter_, "--ppd", "pdf"], capture_output=True, check=True,
                                   env=dict(os.environ, PAPERSIZE="letter")).stdout)
        env = dict(os.environ, PPD=ppd, TMPDIR=folder, CHARSET="utf-8")
        env.pop("PRINTER", None)
        print(f"{'size':>6} {'filter s':>9} {'peak MB':>8} {'CUPS s':>7} {'CUPS MB':>8} "
              f"{'filter/CUPS':>12}  (goal <= 0.50)")
        for mb in [int(s) for s in args.sizes.split(",")]:
            doc = os.path.join(folder, f"doc{mb}.txt")
            make_document(doc, mb)
            ours, theirs, peak, peer_peak = [], [], 0.0, 0.0
            out = os.path.join(folder, "out.pdf")
            for _ in range(args.repeat):
                with open(out, "wb") as f:
                    took, rss = timed([filter_, "1", "user", "doc", "1", "Duplexer=True", doc],
                                      env=env, stdout=f)
                ours.append(took)
                peak = max(peak, rss)
                if texttopdf and pdftopdf:
                    took, rss = cups_chain(texttopdf, pdftopdf, doc, out)
                    theirs.append(took)
                    peer_peak = max(peer_peak, rss)
            q, c = median(ours), median(theirs)
            print(f"{mb:>4}MB {q:>9.3f} {peak:>8.1f} {c:>7.3f} {peer_peak:>8.1f} "
                  f"{ratio(q, c):>12.2f}", flush=True)
            os.unlink(doc)
        if not (texttopdf and pdftopdf):
            print("texttopdf and pdftopdf (cups-filters) are not installed: no CUPS column")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    sys.exit(main())
