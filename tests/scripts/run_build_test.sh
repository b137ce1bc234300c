#!/usr/bin/env bash
# scripts/run --build DIR uses the programs in DIR as they are: a folder
# without them is refused with a word on what to build, and nothing is
# configured, built or written there. With the programs of this build, a
# short run says only what it has to say.
set -uo pipefail
source_dir=$1
binary_dir=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$work/output"; exit 1; }

build=$work/copied-build
mkdir -p "$build/client"
: >"$build/client/quorvel"  # the client alone; the local service is missing
"$source_dir/scripts/run" --build "$build" --smoke 1 >"$work/output" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "a build folder without the local service was taken"
grep -q "has no tools/local-service/quorvel-local-service" "$work/output" || fail "the missing program is not named"
grep -q "run: build\|the build failed" "$work/output" && fail "a build step ran"
[ -z "$(ls -A "$build" | grep -v '^client$')" ] || fail "something was written into the build folder: $(ls -A "$build")"

if [ -n "$binary_dir" ] && [ -x "$binary_dir/client/quorvel" ] &&
  [ -x "$binary_dir/tools/local-service/quorvel-local-service" ] && [ -x "$binary_dir/tools/demo-config/quorvel-demo-config" ]; then
  if ! "$source_dir/scripts/run" --build "$binary_dir" --smoke 2 >"$work/output" 2>&1; then
    # What the run's programs said, for a failure the run itself could not explain.
    for file in "$binary_dir"/demo/service/output.txt "$binary_dir"/demo/client-output.txt \
      "$binary_dir"/demo/friend/client-output.txt "$binary_dir"/demo/config/quorvel/logs/logfile.*.txt \
      "$binary_dir"/demo/friend/config/quorvel/logs/logfile.*.txt; do
      [ -f "$file" ] && { echo "--- $file (its end):"; tail -n 30 "$file"; } >>"$work/output"
    done
    fail "the smoke run failed"
  fi
  grep -q "Connection refused" "$work/output" && fail "the run printed its programs' connection noise"
  grep -q "run: smoke test passed" "$work/output" || fail "the smoke run did not pass"
else
  echo "the programs are not built in ${binary_dir:-this build}: the smoke run is skipped"
fi
echo "PASS"
