#!/usr/bin/env bash
# Builds the benchmarks in Release in their own build folder, runs each at its largest size
# and at a tenth of it, and prints one table: every figure is the median of the runs, and
# every ratio is against a baseline measured in the same run.
#   bash bench/run_all.sh                 (3 runs; build folder build-bench)
#   RUNS=5 BUILD=/tmp/b bash bench/run_all.sh
#   QUICK=1 bash bench/run_all.sh         (a tenth of every size, for a quick look)
#   TABLE_ONLY=1 bash bench/run_all.sh    (the table of the last run's measurements again)
#   SKIP_BUILD=1 bash bench/run_all.sh    (measure the programs as they were last built)
set -euo pipefail

ROOT=${ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
JOBS=${JOBS:-4}
DIV=1
[[ "${QUICK:-0}" != 0 ]] && DIV=10

ROWS="$BUILD/bench-rows.tsv"  # every measurement of the last run, kept for a second look
mkdir -p "$BUILD"

build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZARN_SANITIZE=OFF >"$BUILD/bench-configure.log" 2>&1 ||
        { cat "$BUILD/bench-configure.log"; exit 1; }
    local targets=(mem_bench dom_bench bench_wire qel_bench)
    [[ -f "$BUILD/bench/translate/Makefile" ]] && targets+=(bench_translate)
    cmake --build "$BUILD" --target "${targets[@]}" -j"$JOBS" >"$BUILD/bench-build.log" 2>&1 ||
        { tail -40 "$BUILD/bench-build.log"; exit 1; }
}

# One benchmark with its largest size and a tenth of it; its rows go to $ROWS.
run() {
    local bin=$1
    shift
    [[ -x "$bin" ]] || { echo "skipped: $bin not built" >&2; return 0; }
    local sizes=()
    for s in "$@"; do
        if [[ "$s" =~ ^[0-9]+$ ]]; then sizes+=($((s / DIV))); else sizes+=("$s"); fi
    done
    (cd "$WORK" && "$bin" "${sizes[@]}") >"$WORK/out" 2>"$WORK/err" ||
        { echo "failed: $bin ${sizes[*]}" >&2; tail -5 "$WORK/err" >&2; }
    grep '^ROW' "$WORK/out" >>"$ROWS" || true
}

measure() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-bench.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    : >"$ROWS"
    for ((r = 1; r <= RUNS; r++)); do
        echo "run $r of $RUNS ..." >&2
        run "$BUILD/bench/mem/mem_bench" 100000 1000000
        run "$BUILD/bench/dom/dom_bench" 50000 500000
        run "$BUILD/bench/wire/bench_wire" 10000 100000
        run "$BUILD/bench/qel/qel_bench" 10000 100000
        run "$BUILD/bench/translate/bench_translate" --no-baseline 1000 10000
    done
}

if [[ "${TABLE_ONLY:-0}" == 0 ]]; then
    [[ "${SKIP_BUILD:-0}" == 0 ]] && build
    measure
fi

# Medians per (operation, size); then the targets at the largest size, and the cost of
# ten times the size against the same operation at a tenth.
awk -F'\t' -v div="$DIV" '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    k = $2 SUBSEP $3
    if (!(k in val)) { order[++nk] = k; op[k] = $2; size[k] = $3; unit[k] = $6 }
    val[k] = val[k] " " $4; base[k] = base[k] " " $5; peak[k] = peak[k] " " $7
    if ($5 > 0) ratio[k] = ratio[k] " " ($4 / $5)
    if (!(($2) in largest) || $3 + 0 > largest[$2] + 0) largest[$2] = $3
}
END {
    target["MEM open"] = 10; target["MEM save"] = 5; target["XML open"] = 1.15; target["XML save"] = 1.2
    target["wrap"] = 5; target["unwrap"] = 5; target["QEL build, commit every 26 changes"] = 2; perObject = 400
    printf "%-40s %9s %12s %12s %8s %8s %6s %9s\n", "operation", "size", "time", "baseline", "ratio", "target", "", "peak MB"
    for (i = 1; i <= nk; i++) {
        k = order[i]; o = op[k]
        v = median(val[k]); b = median(base[k]); p = median(peak[k])
        if (unit[k] == "B/obj") {
            t = (size[k] == largest[o]) ? perObject : 0
            ts = ""; vs = ""
            if (t) { ts = "<=" t " B"; vs = (v <= t) ? "ok" : "MISSED" }
            printf("%-40s %9d %10.0f B %12s %8s %8s %6s %9.1f\n", o, size[k], v, "-", "-", ts, vs, p)
            continue
        }
        rt = (b > 0) ? median(ratio[k]) : 0
        t = (size[k] == largest[o] && (o in target)) ? target[o] : 0
        bs = "-"; rs = "-"; ts = ""; vs = ""
        if (b > 0) { bs = sprintf("%8.3f s", b); rs = sprintf("%.2fx", rt) }
        if (t) { ts = "<=" t "x"; vs = (rt <= t) ? "ok" : "MISSED" }
        printf("%-40s %9d %10.3f s %10s %8s %8s %6s %9.1f\n", o, size[k], v, bs, rs, ts, vs, p)
        secs[o, size[k]] = v
    }
    print ""
    printf "%-40s %9s %12s %12s %8s %8s %6s\n", "ten times the size", "size", "time", "at a tenth", "ratio", "target", ""
    for (i = 1; i <= nk; i++) {
        k = order[i]; o = op[k]
        if (unit[k] == "B/obj" || size[k] != largest[o]) continue
        small = int(size[k] / 10)
        if (!((o, small) in secs) || secs[o, small] <= 0) continue
        r = secs[o, size[k]] / secs[o, small]
        vs = (r <= 12) ? "ok" : "MISSED"
        printf("%-40s %9d %10.3f s %10.3f s %7.2fx %8s %6s\n", o, size[k], secs[o, size[k]], secs[o, small], r, "<=12x", vs)
    }
    if (div != 1) print "\n(QUICK: every size is a tenth of the one the targets name)"
}' "$ROWS"
