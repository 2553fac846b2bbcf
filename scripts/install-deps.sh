#!/usr/bin/env bash
# Installs the Debian packages vantrel needs; does nothing when all of them are present. Safe to
# run again.
#   install-deps.sh           what building vantrel and the demo needs, nothing more
#   install-deps.sh --tests   also what the test suite uses (GoogleTest, tmux, sqlite3, Chromium,
#                             Node for the oracle and browser tests, Dask for the fleet's driver)
#   install-deps.sh --bench   also Google Benchmark, for the benchmarks
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ccache
  libcli11-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev uuid-dev
  libncurses-dev
  libzstd-dev liblz4-dev libbz2-dev libyaml-cpp-dev
  libturbojpeg0-dev libpng-dev
)
for arg in "$@"; do
  case "$arg" in
    --tests)
      packages+=(libgtest-dev libgmock-dev sqlite3 tmux chromium nodejs)
      # The oracle tests run under Node with npm; some nodejs builds bring npm themselves.
      if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
      # The Dask driver under contrib/dask runs with Debian's python3, whatever python3 is on PATH.
      packages+=(python3-dask python3-distributed)
      ;;
    --bench) packages+=(libbenchmark-dev) ;;
    *)
      echo "install-deps.sh: unknown argument '$arg' (expected --tests or --bench)" >&2
      exit 2
      ;;
  esac
done
if [[ -n "${VANTREL_EXTRA_PACKAGES:-}" ]]; then
  # shellcheck disable=SC2206
  packages+=(${VANTREL_EXTRA_PACKAGES})
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
