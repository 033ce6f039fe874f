#!/usr/bin/env bash
# Installs from Debian's packages what Quillet needs and is missing.
#   scripts/deps.sh          what building and running needs (scripts/try)
#   scripts/deps.sh --test   that and the test tools: compilers' sanitizers, GoogleTest, Google
#                            Benchmark, tmux, clang-format, a print scheduler and its client
#                            tools, a PDF rasteriser (scripts/test)
#   scripts/deps.sh --bench  that and the peers the benchmarks measure against
set -euo pipefail

build=(g++ cmake ninja-build pkg-config libncurses-dev libpaper-dev libcairo2-dev
       libfontconfig-dev libpng-dev libfreetype-dev fonts-dejavu-core libcups2-dev)
test=(clang-format libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-dev python3
      locales cups cups-client poppler-utils)

packages=("${build[@]}")
purpose="building and running Quillet"
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--bench" ]; then
  packages+=("${test[@]}")
  purpose="building and testing Quillet"
fi
# --bench: also the peer tools bench/terminal_bench.py and bench/pdf_bench.py measure against
# (CUPS' texttopdf and pdftopdf come with cups-filters).
if [ "${1:-}" = "--bench" ]; then
  packages+=(enscript psutils cups-filters)
  purpose="building, testing and measuring Quillet"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing for $purpose: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  # apt's own lines show what is fetched and set up; only the progress bars are left out.
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
