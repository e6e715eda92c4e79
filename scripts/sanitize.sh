#!/usr/bin/env bash
# Builds the libraries, the launcher programs and the test executables with
# AddressSanitizer and UndefinedBehaviorSanitizer into a build directory of their own
# (build-sanitize/) and runs every test there, the launcher's process suites included;
# any report fails the run, from a test executable or from any process it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}

# No optimisation and line tables only: building takes most of the time, -O0 cuts the
# compiler's work by about a third against -O1 while the tests hardly run longer, and the
# reports still name the lines.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# Both runtimes linked in statically: as two shared libraries they share the name of the
# call that opens the report file, so that the undefined-behaviour reports went to
# standard error whatever their log_path said.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O0 -g1 -fno-omit-frame-pointer $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers -static-libasan -static-libubsan" \
  -DLAUNCHER_BUILD_BENCHMARKS=OFF >/dev/null
# The suites pull in what their tests start: the launcher, its newer test builds, the
# publish tool and the crash probe. The longest first, so that it is not left alone at
# the end of the run.
suites=(app_tests engine_tests shared_tests support_tests systemsurvey_tests)
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${suites[@]}"

# Left out by name, the tests that assert on the memory a process holds, which the
# sanitizers' shadow memory and quarantine inflate:
# - DocumentMemoryTest.*: the launcher's peak memory with the largest accepted documents;
# - EndToEndTest.AnEndlessAnswerForAChunkIsCutAndTheChunkGivenUp and
#   CrashReportSenderTest.AnEndlessAnswerIsCutAtItsBound: the test process's memory while
#   an endless answer comes in.
excluded="DocumentMemoryTest.*:EndToEndTest.AnEndlessAnswerForAChunkIsCutAndTheChunkGivenUp"
excluded+=":CrashReportSenderTest.AnEndlessAnswerIsCutAtItsBound"

# Every process writes its reports to a file of its own below this run's directory, also
# the ones that nobody reads (the launcher restarted detached after a self-update, the
# self-check of a new launcher, what a client starts); any file there fails the run.
# The path is absolute, since the launcher and the client run in directories of their own.
run_dir="$(cd "$BUILD_DIR" && pwd)/sanitize-run"
logs="$run_dir/logs"
reports="$run_dir/reports"
rm -rf "$run_dir"
mkdir -p "$logs" "$reports"
# Leaks are not checked: Qt's offscreen platform plugin leaves memory behind at exit.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1:log_path=$reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
export QT_QPA_PLATFORM=offscreen

# Every executable in as many shards as there are jobs, and never more processes at once
# than the jobs: the process suites, which mostly wait for launchers, would end sooner
# with more, but their launchers, several times slower under the sanitizers, would then
# compete for the cores within the tests' limits. Each shard's output goes to a file of
# its own, and a failed shard prints its output.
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
status=0
for suite in "${suites[@]}"; do
  for ((index = 0; index < JOBS; ++index)); do
    echo "$suite $index"
  done
done | xargs -P "$JOBS" -n 2 bash -c 'run_shard "$@"' _ || status=1

found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
  echo "sanitizer reports:"
  for report in $found; do
    echo "== $report"
    cat "$report"
  done
  status=1
fi
exit "$status"
