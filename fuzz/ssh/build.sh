#!/bin/sh
# Builds the trust file fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/ssh/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/trust_file_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
    -I"$root/apps/remote/src" -I"$root" \
    "$here/trust_file_fuzz.cpp" "$root/apps/remote/src/ssh/KnownHostsJson.cpp" -lfmt -o "$out/trust_file_fuzz"
echo "built $out/trust_file_fuzz"
