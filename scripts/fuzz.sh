#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and fuzzes them for 2 × SECONDS in all
# (default 60: two minutes), shared evenly between the targets, each seeded with generated bags and
# the recorded bags in ../shared/fixtures/ros2 when present, with its dictionary (fuzz/NAME.dict)
# and its input size limit. Extra arguments go to every target (for a campaign:
# -runs=10000000 instead of a time budget; VANTREL_FUZZ_TARGETS names the targets to run). Fails
# on any crash, leak or sanitizer report; the crashing input is kept under fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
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

# One corpus per target: bag_reader_fuzz takes .db3 files, mcap_reader_fuzz .mcap files,
# metadata_yaml_fuzz metadata.yaml texts, cdr_decoder_fuzz a type byte and a CDR payload,
# time_parse_fuzz the texts of --start-time and the jump prompt, ros1_bag_fuzz ROS 1 .bag files.
fixtures="$root/../shared/fixtures/ros2"
ros1_fixtures="$root/../shared/fixtures/ros1"
ros1_corpus=$build/corpus-ros1_bag_fuzz
db3_corpus=$build/corpus-bag_reader_fuzz
mcap_corpus=$build/corpus-mcap_reader_fuzz
yaml_corpus=$build/corpus-metadata_yaml_fuzz
cdr_corpus=$build/corpus-cdr_decoder_fuzz
time_corpus=$build/corpus-time_parse_fuzz
mkdir -p "$db3_corpus" "$mcap_corpus" "$yaml_corpus" "$cdr_corpus" "$time_corpus" "$ros1_corpus" \
  "$root/fuzz/crashes"
# Each form the time parser accepts, once.
for t in 2024-05-01T09:05:07Z "2024-05-01 09:05:07.5+02:00" 2024-05-01T09:05:07.123456789-0530 \
  90 +90 -5 90.5 1:30 -0:05 1:02:03.5; do
  printf '%s' "$t" > "$time_corpus/seed_$(printf '%s' "$t" | md5sum | cut -c1-8)"
done
"$build/make_bench_bag" "$db3_corpus/seed_small.db3" 200 0.001 >/dev/null
"$build/make_bench_bag" "$db3_corpus/seed_many.db3" 300 0.001 --many-topics --out-of-order >/dev/null
if [[ -d "$fixtures" ]]; then
  find "$fixtures" -name '*.db3' -size -3M -exec cp {} "$db3_corpus/" \;
  find "$fixtures" -name '*.mcap' -size -3M -exec cp {} "$mcap_corpus/" \;
  n=0
  while IFS= read -r -d '' f; do cp "$f" "$yaml_corpus/metadata_$((n++)).yaml"; done \
    < <(find "$fixtures" -name metadata.yaml -print0)
  # Real payloads, each behind the byte that picks its type in cdr_decoder_fuzz.cpp's list.
  find "$fixtures" -name '*.db3' -size -3M -print0 | python3 -c '
import os, sqlite3, sys
types = ["sensor_msgs/msg/LaserScan", "sensor_msgs/msg/Imu", "nav_msgs/msg/Odometry",
         "sensor_msgs/msg/Image", "sensor_msgs/msg/CompressedImage", "sensor_msgs/msg/JointState",
         "geometry_msgs/msg/PoseStamped", "geometry_msgs/msg/Twist", "sensor_msgs/msg/BatteryState",
         "std_msgs/msg/String", "diagnostic_msgs/msg/DiagnosticArray",
         "std_msgs/msg/Float64MultiArray"]
out, n = sys.argv[1], 0
for path in filter(None, sys.stdin.read().split("\0")):
    try:
        db = sqlite3.connect("file:%s?mode=ro&immutable=1" % path, uri=True)
        rows = db.execute("SELECT t.type, m.data FROM messages m JOIN topics t ON t.id = m.topic_id")
        seen = {}
        for t, data in rows:
            if t not in types or seen.get(t, 0) >= 8 or not isinstance(data, bytes) or len(data) > 4000:
                continue
            seen[t] = seen.get(t, 0) + 1
            open(os.path.join(out, "seed_%d" % n), "wb").write(bytes([types.index(t)]) + data)
            n += 1
    except sqlite3.Error:
        pass
' "$cdr_corpus"
fi
if [[ -d "$ros1_fixtures" ]]; then
  find "$ros1_fixtures" -name '*.bag' -size -3M -exec cp {} "$ros1_corpus/" \;
fi
"$build/make_demo_bag" --format ros1 "$ros1_corpus/seed_demo.bag" 0.5 >/dev/null
# Inputs that once failed run first.
cp "$root"/fuzz/regressions/*.db3 "$db3_corpus/" 2>/dev/null || true
cp "$root"/fuzz/regressions/*.mcap "$mcap_corpus/" 2>/dev/null || true
cp "$root"/fuzz/regressions/*.bag "$ros1_corpus/" 2>/dev/null || true

# Inputs are kept small: a few tens of kilobytes hold every structure a reader knows, and small
# inputs run many times faster (SQLite above all).
declare -A max_len=([bag_reader_fuzz]=65536 [mcap_reader_fuzz]=32768 [metadata_yaml_fuzz]=8192
  [cdr_decoder_fuzz]=4096 [time_parse_fuzz]=128 [ros1_bag_fuzz]=65536)
targets=()
for target in "$build"/*_fuzz; do
  [[ -f "$target" && -x "$target" ]] || continue  # the corpus folders end in _fuzz too
  # VANTREL_FUZZ_TARGETS="cdr_decoder_fuzz time_parse_fuzz" runs only those (for a campaign).
  [[ -z "${VANTREL_FUZZ_TARGETS:-}" || " $VANTREL_FUZZ_TARGETS " == *" $(basename "$target") "* ]] &&
    targets+=("$target")
done
# The budget of the original two targets, shared by all of them.
per_target=$(( (2 * seconds + ${#targets[@]} - 1) / ${#targets[@]} ))

export ASAN_OPTIONS=detect_leaks=1
for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus=$build/corpus-$name
  mkdir -p "$corpus"
  options=(-max_len="${max_len[$name]:-65536}" -timeout=20 -rss_limit_mb=2048)
  [[ -f "$root/fuzz/${name%_fuzz}.dict" ]] && options+=(-dict="$root/fuzz/${name%_fuzz}.dict")
  if (( $# > 0 )); then options+=("$@"); else options+=(-max_total_time="$per_target"); fi
  echo "Fuzzing $name: ${options[*]}" >&2
  "$target" "$corpus" "${options[@]}" \
    -artifact_prefix="$root/fuzz/crashes/$name-" -print_final_stats=1 2>"$build/$name.log" || {
      tail -50 "$build/$name.log" >&2
      exit 1
    }
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|Done)|cov: ' \
    "$build/$name.log" | tail -3 >&2 || true
done
