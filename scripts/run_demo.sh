#!/usr/bin/env bash
# Runs glyn2vantor once against the bundled test Backplane: starts the server in a
# temporary folder with both paradigms and a sample GLYN document, runs the translator
# with log verbosity 3, prints its log and the published document, and stops the server.
#   scripts/run_demo.sh <build folder>
#   TRANSLATOR=/usr/bin/glyn2vantor scripts/run_demo.sh <build folder>   another glyn2vantor
#                                     (an installed one) against the build's test Backplane
set -euo pipefail
build=$(cd "${1:?usage: run_demo.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
server=$build/tests/backplane/test_backplane_server
sample=$build/tests/translator/glyn2vantor_sample
translator=${TRANSLATOR:-$build/translator/glyn2vantor}
for f in "$server" "$sample" "$translator"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/glyn2vantor_demo.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The server sends the notification (document 1, keep-alive 7, value 42) once the
# translator has subscribed.
"$server" --dir "$dir" --paradigm "$here/paradigms/glyn.paradigm" \
  --paradigm "$here/paradigms/vantor.paradigm" --notify "SampleDoc,1.0,-,1,7,42" \
  >"$dir/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  [ -s "$dir/backplane_server_url.config" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$dir/backplane_server_url.config" ] || { echo "the test Backplane did not start" >&2; exit 1; }
# The server writes its address as host:port, which the ORB reaches with GIOP 1.0;
# written "1.2@host:port" the translator's calls go as GIOP 1.2, whose requests cost the
# client about a third fewer instructions.
address=$(head -n 1 "$dir/backplane_server_url.config" | tr -d '\r')
printf '1.2@%s\n' "$address" >"$dir/backplane_server_url.config"
export ZARN_CONFIG_FILE_PATH=$dir

echo "=== The sample GLYN document (served as document 1)"
"$sample" make "$dir/document_1.cdr"
"$sample" show "$dir/document_1.cdr"

echo
echo "=== glyn2vantor 3 Feed Sink"
mkdir "$dir/work"
status=0
(cd "$dir/work" && "$translator" 3 Feed Sink) || status=$?
echo "exit status $status"

echo
echo "=== BackPlane.log"
cat "$dir/work/BackPlane.log" 2>/dev/null || echo "(no log)"

echo
if [ -f "$dir/published_1.cdr" ]; then
  echo "=== Published document"
  cat "$dir/published_1.txt"
  echo
  "$sample" show "$dir/published_1.cdr"
else
  echo "=== Nothing was published"
  status=1
fi
exit "$status"
