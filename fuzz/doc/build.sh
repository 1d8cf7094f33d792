#!/bin/sh
# Builds the change-codec fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/doc/build.sh [OUTPUT_DIR]    then    OUTPUT_DIR/change_codec_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I$root/apps/remote/src -I$root"
clang++-14 $flags "$here/change_codec_fuzz.cpp" "$root/platform/doc/ChangeCodec.cpp" "$root/support/Utf8.cpp" "$root/support/Env.cpp" \
    -o "$out/change_codec_fuzz"
echo "built $out/change_codec_fuzz"
