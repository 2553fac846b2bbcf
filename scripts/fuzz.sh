#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 60),
# seeded with generated bags and the recorded bags in ../shared/fixtures/ros2 when present.
# Fails on any crash, leak or sanitizer report; the crashing input is kept under fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${VANTREL_FUZZ_DIR:-$root/build-fuzz}
VANTREL_EXTRA_PACKAGES="clang-14 libclang-rt-14-dev" "$root/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVANTREL_FUZZ=ON -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# One corpus per target: bag_reader_fuzz takes .db3 files, mcap_reader_fuzz .mcap files.
fixtures="$root/../shared/fixtures/ros2"
db3_corpus=$build/corpus-bag_reader_fuzz
mcap_corpus=$build/corpus-mcap_reader_fuzz
mkdir -p "$db3_corpus" "$mcap_corpus" "$root/fuzz/crashes"
"$build/make_bench_bag" "$db3_corpus/seed_small.db3" 200 0.001 >/dev/null
"$build/make_bench_bag" "$db3_corpus/seed_many.db3" 300 0.001 --many-topics --out-of-order >/dev/null
if [[ -d "$fixtures" ]]; then
  find "$fixtures" -name '*.db3' -size -3M -exec cp {} "$db3_corpus/" \;
  find "$fixtures" -name '*.mcap' -size -3M -exec cp {} "$mcap_corpus/" \;
fi
# Inputs that once failed run first.
cp "$root"/fuzz/regressions/*.db3 "$db3_corpus/" 2>/dev/null || true
cp "$root"/fuzz/regressions/*.mcap "$mcap_corpus/" 2>/dev/null || true

export ASAN_OPTIONS=detect_leaks=1
for target in "$build"/*_fuzz; do
  [[ -f "$target" && -x "$target" ]] || continue  # the corpus folders end in _fuzz too
  name=$(basename "$target")
  corpus=$build/corpus-$name
  mkdir -p "$corpus"
  echo "Fuzzing $name for ${seconds}s" >&2
  "$target" "$corpus" -max_total_time="$seconds" -max_len=4000000 -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$root/fuzz/crashes/$name-" -print_final_stats=1 2>"$build/$name.log" || {
      tail -50 "$build/$name.log" >&2
      exit 1
    }
  grep -E '^(stat::number_of_executed_units|Done)' "$build/$name.log" >&2 || true
done
