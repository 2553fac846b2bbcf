#!/usr/bin/env bash
# Installs what is missing, builds, writes the demo bag and analyzes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
mkdir -p "$root/demo"
"$build/make_demo_bag" "$root/demo/demo_mission.db3"
"$build/vantrel" list "$root/demo/demo_mission.db3"
"$build/vantrel" analyze "$root/demo/demo_mission.db3"
"$build/vantrel" analyze "$root/demo/demo_mission.db3" --detect-gaps --decode
