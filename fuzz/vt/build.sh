#!/bin/sh
# Builds the terminal fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/vt/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/terminal_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
    -I"$root/apps/remote/src" -I"$root" \
    "$here/terminal_fuzz.cpp" "$root/apps/remote/src/vt/Terminal.cpp" \
    "$root/apps/remote/src/vt/CharWidth.cpp" $(pkg-config --cflags --libs libutf8proc) \
    -o "$out/terminal_fuzz"
echo "built $out/terminal_fuzz"
