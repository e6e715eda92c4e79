#!/usr/bin/env bash
# Builds the libraries and the unit-test executables with AddressSanitizer and
# UndefinedBehaviorSanitizer into a build directory of their own (build-sanitize/) and
# runs the unit tests there; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}

# No optimisation and line tables only: building takes most of the time, -O0 cuts the
# compiler's work by about a third against -O1 while the tests hardly run longer, and the
# reports still name the lines.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O0 -g1 -fno-omit-frame-pointer $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DLAUNCHER_BUILD_BENCHMARKS=OFF -DLAUNCHER_BUILD_TESTED_PROGRAMS=OFF >/dev/null
suites=(shared_tests engine_tests systemsurvey_tests app_tests support_tests)
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${suites[@]}"

# Left out by name:
# - the tests that start the launcher or the publish tool as a process: this build does
#   not make those programs, and they test the programs, not the libraries;
excluded="LauncherProcessTest.*:LauncherStartupTest.*:Cases/LauncherStartupFailureTest.*"
excluded+=":LaunchDecisionTest.*:Cases/LaunchDecisionTableTest.*:Cases/ClientStartRefusalTest.*"
excluded+=":SelfUpdateTest.*:Cases/SelfUpdateNotNeededTest.*:Cases/SelfUpdateKilledTest.*"
excluded+=":Cases/SelfUpdateInTheWayTest.*:Cases/SelfUpdateRefusedTest.*"
excluded+=":SystemSurveyStartupTest.*:PublishTool.*"
# - the tests that assert on the memory the process holds, which the sanitizers' shadow
#   memory and quarantine inflate.
excluded+=":*Memory*:EndToEndTest.AnEndlessAnswerForAChunkIsCutAndTheChunkGivenUp"

# Leaks are not checked: Qt's offscreen platform plugin leaves memory behind at exit.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# Every executable in as many shards as there are jobs, all at once; each shard's output
# goes to a file of its own, and a failed shard prints its output.
logs="$BUILD_DIR/sanitize-logs"
rm -rf "$logs"
mkdir -p "$logs"
run_shard() {
  local suite=$1 index=$2 log="$logs/$1.$2.log"
  if GTEST_TOTAL_SHARDS=$JOBS GTEST_SHARD_INDEX=$index \
    "$BUILD_DIR/launcher/tests/$suite" --gtest_filter="-$excluded" >"$log" 2>&1; then
    echo "passed: $suite shard $index"
  else
    echo "FAILED: $suite shard $index"
    cat "$log"
    return 1
  fi
}
export -f run_shard
export BUILD_DIR JOBS excluded logs
for suite in "${suites[@]}"; do
  for ((index = 0; index < JOBS; ++index)); do
    echo "$suite $index"
  done
done | xargs -P "$JOBS" -n 2 bash -c 'run_shard "$@"' _
