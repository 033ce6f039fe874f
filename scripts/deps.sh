#!/usr/bin/env bash
# Installs what building and testing Quillet needs, from Debian's packages, when it is missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config clang-format libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev tmux clang libclang-rt-dev python3 locales)
# --bench: also the peer tools bench/terminal_bench.py measures against.
if [ "${1:-}" = "--bench" ]; then
  packages+=(enscript psutils)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
