#!/usr/bin/env bash
# Configures and builds vantrel into build/ (or $VANTREL_BUILD_DIR). Extra arguments go to cmake;
# VANTREL_BUILD_TARGETS names the targets to build (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build}
# ccache, when present, lets rebuilds and fresh clones on the same machine reuse objects.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
targets=()
for t in ${VANTREL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE="${VANTREL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
