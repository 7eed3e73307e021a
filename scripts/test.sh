#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer:
# installs what is missing, configures and builds build/asan, then runs ctest.
# Tests labelled "radiance" skip themselves unless KARVO_RADIANCE names an installation; when it
# is not set, the development build of Radiance in ../shared/radiance beside the repository is
# used if it is there (it is never copied or installed).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KARVO_RADIANCE:-}" ]; then
  shared_radiance="$(pwd)/../shared/radiance"
  if [ -x "$shared_radiance/bin/rtrace" ]; then
    KARVO_RADIANCE="$(cd "$shared_radiance" && pwd)"
    export KARVO_RADIANCE
  fi
fi
if [ -n "${KARVO_RADIANCE:-}" ]; then
  echo "Radiance tests run against $KARVO_RADIANCE"
else
  echo "KARVO_RADIANCE is not set and ../shared/radiance holds no bin/rtrace: the radiance tests are skipped"
fi
bash scripts/install-deps.sh
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKARVO_SANITIZE=ON -DKARVO_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=build/asan/ctest.log
status=0
ctest --test-dir build/asan --output-on-failure -j"$(nproc)" --timeout 300 | tee "$log" || status=$?
# One plain closing line with the counts.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
skipped=$(grep -c '(Skipped)$' "$log" || true)
if [ -n "$total" ] && [ -n "$failed" ]; then
  echo "ctest: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
fi
exit "$status"
