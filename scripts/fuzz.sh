#!/usr/bin/env bash
# Builds the MCAP reader's libFuzzer target with clang into build-fuzz/ and runs it for
# ${VANTREL_FUZZ_SECONDS:-60} seconds, seeded with the recorded .mcap files when they are present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target mcap_reader_fuzz
corpus="$build/mcap-corpus"
mkdir -p "$corpus"
fixtures="$root/../shared/fixtures/ros2"
if [[ -d "$fixtures" ]]; then
  find "$fixtures" -name '*.mcap' -exec cp -n {} "$corpus/" \;
fi
"$build/mcap_reader_fuzz" "$corpus" -max_total_time="${VANTREL_FUZZ_SECONDS:-60}" \
  -max_len=65536 -rss_limit_mb=2048 "$@"
