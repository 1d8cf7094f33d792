#!/bin/sh
# Builds the H.264 decoder fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/callstream/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/h264_decoder_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
cs="$root/platform/callstream"
# shellcheck disable=SC2046 # pkg-config's flags are split on purpose
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
    "$here/h264_decoder_fuzz.cpp" "$cs/AccessUnitSplitter.cpp" "$cs/FfmpegHandles.cpp" "$cs/H264Decoder.cpp" \
    "$cs/RgbaConverter.cpp" $(pkg-config --cflags --libs libavcodec libavutil libswscale) -o "$out/h264_decoder_fuzz"
echo "built $out/h264_decoder_fuzz"
