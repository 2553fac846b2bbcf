#!/usr/bin/env bash
# The first command to run: installs what building needs, builds vantrel and the demo bag writer
# (no tests, no benchmarks) into build-demo/, writes a demo mission and runs vantrel on it.
# The compiler's output goes to a log file, whose path is printed if the build fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_DEMO_BUILD_DIR:-$root/build-demo}
log=$build/build.log

"$root/scripts/install-deps.sh"
mkdir -p "$build" "$root/demo"
echo "Building vantrel into ${build#"$root"/}/ (a few minutes the first time; log: ${log#"$root"/})"
started=$SECONDS
VANTREL_BUILD_DIR=$build VANTREL_BUILD_TARGETS="vantrel make_demo_bag" "$root/scripts/build.sh" \
  -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >"$log" 2>&1 &
builder=$!
# On a terminal, one line that keeps the build's percentage; elsewhere nothing until it ends.
if [[ -t 1 ]]; then
  while kill -0 "$builder" 2>/dev/null; do
    percent=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n 1 | tr -d '[] ' || true)
    printf '\r  %s %ds ' "${percent:-0%}" $((SECONDS - started))
    sleep 1
  done
  printf '\r'
fi
if ! wait "$builder"; then
  echo "Build failed after $((SECONDS - started)) s; the first errors:"
  grep -m 5 -E 'error|Error' "$log" || tail -n 5 "$log"
  echo "Full log: $log"
  exit 1
fi
echo "Built in $((SECONDS - started)) s"

# Paths as a user in the project root types them.
cd "$root"
vantrel=${build#"$root"/}/vantrel
"${build#"$root"/}/make_demo_bag" demo/demo_mission.db3
echo
echo "\$ vantrel list demo/demo_mission.db3"
"$vantrel" list -q demo/demo_mission.db3
echo
echo "\$ vantrel analyze demo/demo_mission.db3 --detect-gaps   (its summary and findings)"
"$vantrel" analyze -q demo/demo_mission.db3 --detect-gaps --output demo/gap_report.txt >/dev/null
grep -E '^(Total findings|Checked|.*Finding #)' demo/gap_report.txt
"$vantrel" analyze -q demo/demo_mission.db3 --detect-gaps --format html --output demo/gap_report.html \
  >/dev/null
echo "The whole report: demo/gap_report.txt, and as a page: demo/gap_report.html"
echo
echo "Next: $vantrel replay demo/demo_mission.db3   (q quits), then your own bag (README.md)"
