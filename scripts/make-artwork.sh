#!/usr/bin/env bash
# Redraws the pictures in Resources/ from scripts/make-artwork.cpp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O1 -fPIC "$root/scripts/make-artwork.cpp" -o "$work/make-artwork" \
    $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make-artwork" "$root/Resources"
