#!/usr/bin/env bash
# Builds an optimised vantrel and runs the scale benchmark against the bare SQLite scan.
# Bags are generated once into $VANTREL_BENCH_DIR (default /tmp/vantrel-bench, ~6 GB at 10 M).
#   ./scripts/bench.sh            # 100 k, 1 M and 10 M messages plus the payload and topic sweeps
#   ./scripts/bench.sh --quick    # 100 k only
# Then gap detection against decoding, and decoding against reading every payload blob, on the
# 15-minute demo recording (90 s with --quick). Then `compare` of two bags against the two
# `analyze` runs it replaces (1 M messages each, or $VANTREL_COMPARE_MESSAGES; 100 k with --quick),
# the peak memory of `cat` at two sizes, the image measure against a bare JPEG decode, `list` of
# a ROS 1 bag against a walk of its records, `fleet scan` with two workers against one, `fleet
# report` of 10,000 missions against a bare read of its index, one replay frame at 100 to 10 M
# messages, the replay screen's memory against `analyze`, and `view`'s memory against `analyze`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BENCH_BUILD:-$root/build-release}
"$root/scripts/install-deps.sh" --bench
VANTREL_BUILD_DIR=$build VANTREL_BUILD_TYPE=Release "$root/scripts/build.sh" -DVANTREL_BUILD_TESTS=OFF
"$build/scale_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" "$@"
demo_seconds=900
[[ " $* " == *" --quick "* ]] && demo_seconds=90
"$build/demo_speed_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --seconds "$demo_seconds"
compare_messages=${VANTREL_COMPARE_MESSAGES:-1000000}
[[ " $* " == *" --quick "* ]] && compare_messages=${VANTREL_COMPARE_MESSAGES:-100000}
"$build/compare_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --messages "$compare_messages"
# `cat` streams: its peak at 10 M messages (1 M with --quick) against a tenth of that.
cat_messages=10000000
[[ " $* " == *" --quick "* ]] && cat_messages=1000000
"$build/cat_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --messages "$cat_messages"
# Measuring one 640x480 and one 1280x720 JPEG frame against decoding it at full size.
"$build/image_measure_bench"
# `list` of a generated ROS 1 bag (1 M messages; 100 k with --quick), uncompressed and lz4, against
# a bare walk of its records and against the npm reader.
ros1_messages=1000000
[[ " $* " == *" --quick "* ]] && ros1_messages=100000
"$build/ros1_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --messages "$ros1_messages"
# Two worker processes against one on the same folder of generated missions.
"$build/fleet_scan_bench" "$build/vantrel"
# `fleet report` of 10,000 imported missions against a bare SQLite read of the same index.
"$build/fleet_report_bench" "$build/vantrel"
# One replay frame at 1 M and 10 M events or messages (every topic shown, findings marked) against
# 100, as CPU-time ratios.
"$build/replay_bench"
# The replay screen's peak memory against `analyze` on the same bag (the `cat` benchmark's bag).
"$build/replay_memory_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --messages "$cat_messages"
# `vantrel view`'s peak memory against `analyze` on the `cat` benchmark's two bags, and its page size.
"$build/view_bench" "$build/vantrel" "${VANTREL_BENCH_DIR:-/tmp/vantrel-bench}" --messages "$cat_messages"
