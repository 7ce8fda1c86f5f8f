#!/usr/bin/env bash
# Builds everything and runs every test twice: a Release build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer (JUCE included); then the
# threaded stress suites once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash cmake/install-deps.sh --tests

jobs="$(nproc)"

# The three builds go through ccache (found by CMakeLists.txt); paths below the clone are hashed
# relative to it, so another clone of the project on this machine reuses what was compiled before.
export CCACHE_BASEDIR="$PWD"

# The code follows .clang-format.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
fi

stage_times=()
stage() { # stage NAME COMMAND...: runs the command and keeps its wall time for the summary
  local name="$1" start=$SECONDS; shift
  "$@"
  stage_times+=("$(printf '%-34s %5d s' "$name" $((SECONDS - start)))")
}

run_suite() {
  local dir="$1"; shift
  stage "$dir: configure and build" build_tree "$dir" "$@"
  stage "$dir: tests" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

build_tree() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DGRAVELOX_TESTS=ON "$@"
  cmake --build "$dir" -j"$jobs"
}

# Release: unit tests, the VST3 bundle and the host-level tests that load it.
run_suite build/release -DCMAKE_BUILD_TYPE=Release

# AddressSanitizer and UndefinedBehaviorSanitizer over the plug-in's code and JUCE's modules it is
# built with, through the unit tests (a sanitized bundle cannot load into an uninstrumented host).
if [ "${GRAVELOX_SKIP_SANITIZERS:-0}" != "1" ]; then
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Release -DGRAVELOX_SANITIZE=ON -DGRAVELOX_HOST_TESTS=OFF
fi

# ThreadSanitizer: the suites whose name ends in Stress, built on their own (no bundle, no other tests).
if [ "${GRAVELOX_SKIP_SANITIZERS:-0}" != "1" ]; then
  tsan_build() {
    cmake -S . -B build/tsan -DGRAVELOX_TESTS=ON -DCMAKE_BUILD_TYPE=Release -DGRAVELOX_THREAD_SANITIZER=ON \
      -DGRAVELOX_HOST_TESTS=OFF
    cmake --build build/tsan -j"$jobs" --target gravelox_tests
  }
  stage "build/tsan: configure and build" tsan_build
  stage "build/tsan: tests" env TSAN_OPTIONS="halt_on_error=1" \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R Stress
fi

printf '%s\n' "Wall time of each stage:" "${stage_times[@]}"
