#!/usr/bin/env bash
# scripts/run --build DIR uses the programs in DIR as they are: a folder
# without them is refused with a word on what to build, and nothing is
# configured, built or written there. A friend's client that starts its log
# late keeps no run from passing (stand-ins of the programs show it on any
# machine). With the programs of this build, a short run says only what it
# has to say.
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

standins=$(cd "$(dirname "$0")/standin-build" && pwd)
build=$work/standin-build
mkdir -p "$build/client" "$build/tools/local-service" "$build/tools/demo-config" "$build/test-certs/service"
cp "$standins/quorvel" "$build/client/"
cp "$standins/quorvel-local-service" "$build/tools/local-service/"
cp "$standins/quorvel-demo-config" "$build/tools/demo-config/"
for file in ca-cert.pem transfer-cert.pem transfer-key.pem; do : >"$build/test-certs/service/$file"; done
STANDIN_FRIEND_LOG_DELAY=2 "$source_dir/scripts/run" --build "$build" --smoke 1 >"$work/output" 2>&1 ||
  fail "a run whose friend's client started its log late failed"
grep -q "run: the client of friend signed in" "$work/output" || fail "the late friend's sign-in was not seen"
grep -q "run: smoke test passed" "$work/output" || fail "the run with the late friend did not pass"

if [ -n "$binary_dir" ] && [ -x "$binary_dir/client/quorvel" ] &&
  [ -x "$binary_dir/tools/local-service/quorvel-local-service" ] &&
  [ -x "$binary_dir/tools/demo-config/quorvel-demo-config" ]; then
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
