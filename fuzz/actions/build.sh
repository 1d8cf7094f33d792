#!/bin/sh
# Builds the action payload fuzzer with clang-14 and libFuzzer, outside the CMake build:
#   fuzz/actions/build.sh [OUTPUT_FOLDER]    then    OUTPUT_FOLDER/action_payload_fuzz -max_total_time=60
# It reaches through most of the application's document code, so the sources are compiled two at
# a time into OUTPUT_FOLDER/action_payload_objects (through ccache when it is installed).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
objects="$out/action_payload_objects"
mkdir -p "$objects"
app="$root/apps/remote/src"
sources="$here/action_payload_fuzz.cpp
         $app/actions/ConnectionProfile.cpp $app/actions/JsonFields.cpp $app/actions/JsonValue.cpp
         $app/actions/RemoteAction.cpp $app/actions/RemoteOperation.cpp $app/actions/ResourceTree.cpp
         $app/actions/Availability.cpp $app/actions/Text.cpp $app/actions/Validation.cpp
         $app/doc/ConnectionDocument.cpp $app/doc/RemoteActionKind.cpp $app/doc/StoredConnections.cpp
         $root/platform/actions/ActionContext.cpp $root/platform/actions/ActionHost.cpp
         $root/platform/actions/ActionRegistry.cpp $root/platform/actions/ActionSpec.cpp
         $root/platform/actions/ActionArgs.cpp $root/platform/actions/EncodedAction.cpp
         $root/platform/actions/Humanize.cpp $root/platform/actions/Resource.cpp
         $root/platform/actions/Transport.cpp $root/platform/endpoint/EndpointId.cpp
         $root/platform/doc/ChangeCodec.cpp $root/platform/doc/DocState.cpp $root/platform/doc/Document.cpp
         $root/platform/doc/SpliceText.cpp $root/support/Utf8.cpp
         $root/support/Env.cpp $root/support/Random.cpp $root/support/Uuid.cpp"
launcher=$(command -v ccache || true)
export launcher objects app root
# Each object is named after its source's path, so equal file names in two folders never clash.
# shellcheck disable=SC2016 # expanded by the inner shell
printf '%s\n' $sources | xargs -P 2 -I {} sh -c '
    object="$objects/$(echo "{}" | sed "s|^$root/||; s|/|_|g").o"
    $launcher clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined \
        -I"$app" -I"$root" -c "{}" -o "$object"'
clang++-14 -fsanitize=fuzzer,address,undefined "$objects"/*.o -lfmt -lsodium -o "$out/action_payload_fuzz"
echo "built $out/action_payload_fuzz"
