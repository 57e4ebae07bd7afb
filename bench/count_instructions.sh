#!/usr/bin/env bash
# The instructions (valgrind's count, inside the calls the benchmarks time) of building, the
# MEM open, wrap, unwrap and the QEL build, at one size and at ten times it; then, at one
# size, rows beside their floors or peers: the XML open beside the bare Xerces parse of the
# same file, and building beside protobuf building the same records (where proto_bench is
# built). Time that a row spends over its floor beyond the ratio of their instructions is
# spent on memory, not on more work. Work that grows
# with the size comes out at about 10x (a little more where a look-up grows with the log of
# the size); a time that grows faster while its instructions do not is spent waiting on
# memory (caches, fresh pages), not on more work.
#   bash bench/count_instructions.sh              (the programs bench/run_all.sh built)
#   BUILD=dir bash bench/count_instructions.sh
# Takes a few minutes: valgrind runs each program about fifty times slower.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build-bench}" && pwd)
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
MEM="$BUILD/bench/mem/mem_bench"
DOM="$BUILD/bench/dom/dom_bench"
PROTO="$BUILD/bench/proto/proto_bench"
WIRE="$BUILD/bench/wire/bench_wire"
QEL="$BUILD/bench/qel/qel_bench"
for b in "$MEM" "$WIRE" "$QEL" "$DOM"; do [[ -x "$b" ]] || { echo "not built: $b (run bench/run_all.sh first)" >&2; exit 1; }; done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-count.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The instructions collected inside `function` while the command runs.
count() {
    local function=$1
    shift
    (cd "$WORK" && valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" \
        --toggle-collect="$function" "$@" >/dev/null 2>"$WORK/valgrind.err") ||
        { echo "failed: $*" >&2; tail -5 "$WORK/valgrind.err" >&2; return 1; }
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$WORK/valgrind.err" | tail -1
}

row() {
    local name=$1 small=$2 large=$3 a=$4 b=$5
    awk -v n="$name" -v s="$small" -v l="$large" -v a="$a" -v b="$b" 'BEGIN {
        printf "%-40s %9d %15.0f %15.0f %7.2fx %9.0f %9.0f\n", n, l, a, b, b / a, a / s, b / l }'
}

printf "%-40s %9s %15s %15s %8s %9s %9s\n" "instructions" "size" "at a tenth" "at the size" "ratio" "per obj" "per obj"
for n in 100000 1000000; do
    "$MEM" --make "$WORK/model_$n.mem" "$n"
done
b1=$(count '*build(DataNetwork&*' "$MEM" --build-cold "$WORK/built.mem" 100000)
b2=$(count '*build(DataNetwork&*' "$MEM" --build-cold "$WORK/built.mem" 1000000)
row "building through createChild" 100000 1000000 "$b1" "$b2"
o1=$(count 'StaticDataNetwork::OpenExisting*' "$MEM" --open-cold "$WORK/model_100000.mem" 100000)
o2=$(count 'StaticDataNetwork::OpenExisting*' "$MEM" --open-cold "$WORK/model_1000000.mem" 1000000)
row "MEM open" 100000 1000000 "$o1" "$o2"
w1=$(count 'PymCORBA::WrapDataNetwork(*' "$WIRE" 10000)
w2=$(count 'PymCORBA::WrapDataNetwork(*' "$WIRE" 100000)
# bench_wire converts each size several times (a first wrap for the bytes, then an untimed
# pass and three rounds of each pair): the counts are per conversion.
WRAPS=5 UNWRAPS=4
row "wrap" 10000 100000 "$((w1 / WRAPS))" "$((w2 / WRAPS))"
u1=$(count 'PymCORBA::UnwrapDataNetwork(*' "$WIRE" 10000)
u2=$(count 'PymCORBA::UnwrapDataNetwork(*' "$WIRE" 100000)
row "unwrap" 10000 100000 "$((u1 / UNWRAPS))" "$((u2 / UNWRAPS))"
# Both builds of a size (one transaction, and a commit every 26 changes), with their files.
q1=$(count '*Build(long long, int*' "$QEL" 10000)
q2=$(count '*Build(long long, int*' "$QEL" 100000)
row "QEL build (both builds)" 10000 100000 "$q1" "$q2"

# Beside a floor or a peer, one call each in a fresh process.
pair() {
    local name=$1 size=$2 a=$3 b=$4
    awk -v n="$name" -v s="$size" -v a="$a" -v b="$b" 'BEGIN {
        printf "%-40s %9d %15.0f %15.0f %7.2fx %9.0f %9.0f\n", n, s, a, b, a / b, a / s, b / s }'
}
echo
printf "%-40s %9s %15s %15s %8s %9s %9s\n" "instructions, beside a floor or peer" "size" "row" "floor/peer" "ratio" "per obj" "per obj"
"$DOM" --make "$WORK/model.xml" 100000
x1=$(count 'DomDataNetwork::OpenExisting*' "$DOM" --cold open "$WORK/model.xml" 100000)
x2=$(count '*plainParse*' "$DOM" --cold xerces "$WORK/model.xml" 100000)
pair "XML open / bare Xerces parse" 100000 "$x1" "$x2"
if [[ -x "$PROTO" ]]; then
    p1=$(count '*build(DataNetwork&*' "$MEM" --build-cold "$WORK/built.mem" 100000)
    p2=$(count '*buildInArena*' "$PROTO" --build-cold 100000)
    pair "building / protobuf building" 100000 "$p1" "$p2"
fi
