#!/bin/sh
# Builds the device message fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/link/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/link_message_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
    "$here/link_message_fuzz.cpp" "$root/platform/link/Messages.cpp" "$root/support/Utf8.cpp" \
    -o "$out/link_message_fuzz"
echo "built $out/link_message_fuzz"
