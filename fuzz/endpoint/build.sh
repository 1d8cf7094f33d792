#!/bin/sh
# Builds the endpoint id fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/endpoint/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/endpoint_id_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
    "$here/endpoint_id_fuzz.cpp" "$root/platform/endpoint/EndpointId.cpp" -lsodium -o "$out/endpoint_id_fuzz"
echo "built $out/endpoint_id_fuzz"
