#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_SANITIZE_DIR:-$root/build-sanitize}
"$root/scripts/install-deps.sh" --tests
VANTREL_BUILD_DIR=$build VANTREL_BUILD_TYPE=Debug "$root/scripts/build.sh" \
  -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
cd "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --output-on-failure -j "$(nproc)"
