#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Prints how long each phase took, so a slow
# phase shows in every run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
start=$(date +%s)
phases=()

# Runs one phase and records its time; a failing phase still prints the times so far.
phase() {
    local name=$1
    shift
    local began
    began=$(date +%s)
    echo "== phase: $name (started $(date -u +%H:%M:%S) UTC)"
    local status=0
    "$@" || status=$?
    local took=$(( $(date +%s) - began ))
    phases+=("$(printf '%-32s %5d s' "$name" "$took")")
    echo "== phase: $name took $took s ($(( took / 60 )) min $(( took % 60 )) s)"
    if [ "$status" -ne 0 ]; then
        print_times
        echo "== phase: $name failed (exit $status)"
        exit "$status"
    fi
}

print_times() {
    echo "== phase times (on $(nproc 2>/dev/null || echo '?') cores):"
    local line
    for line in "${phases[@]}"; do
        echo "   $line"
    done
    echo "   $(printf '%-32s %5d s' total $(( $(date +%s) - start )))"
}

run_ctest() {
    (cd build && ctest --output-on-failure -j"$(nproc 2>/dev/null || echo 2)")
}

# The benchmark is not part of the test run: it is left out of this build.
phase "configure and build" env KESTAL_BUILD_BENCH=OFF bash scripts/build.sh
phase "ctest" run_ctest
phase "ThreadSanitizer (build and run)" bash scripts/tsan.sh
phase "AddressSanitizer (build and run)" bash scripts/asan.sh
print_times
echo "tests finished in $(( $(date +%s) - start )) s"
