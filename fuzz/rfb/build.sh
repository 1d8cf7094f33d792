#!/bin/sh
# Builds the RFB fuzzers with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/rfb/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/rfb_update_fuzz -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
rfb="$root/apps/remote/src/rfb"
common="$rfb/RfbClientMessages.cpp $rfb/RfbCompactPixel.cpp $rfb/RfbConnection.cpp $rfb/RfbCopyRectDecoder.cpp
        $rfb/RfbError.cpp $rfb/RfbFramebuffer.cpp $rfb/RfbHandshake.cpp $rfb/RfbHextileDecoder.cpp
        $rfb/RfbInflater.cpp $rfb/RfbIo.cpp $rfb/RfbJpeg.cpp $rfb/RfbPaint.cpp $rfb/RfbPixelFormat.cpp
        $rfb/RfbRawDecoder.cpp $rfb/RfbRreDecoder.cpp $rfb/RfbStopWatch.cpp $rfb/RfbText.cpp
        $rfb/RfbTightDecoder.cpp $rfb/RfbUpdate.cpp $rfb/RfbZrleDecoder.cpp $rfb/VncAuth.cpp
        $root/support/Env.cpp $root/support/Utf8.cpp"
for target in update handshake hextile zrle tight inflate; do
    # shellcheck disable=SC2086 # the source list is split on purpose
    clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
        -I"$root/apps/remote/src" -I"$root" \
        "$here/${target}_fuzz.cpp" $common -lfmt -lnettle -lz -ljpeg -o "$out/rfb_${target}_fuzz"
    echo "built $out/rfb_${target}_fuzz"
done
