#!/usr/bin/env bash
# Builds the benchmarks in Release in their own build folder, runs each at its largest size
# and at a tenth of it, and prints one table: every figure is the median of the runs, and
# every ratio is the median of the ratios taken within one run (so a busy machine shifts
# both sides alike). A floor does the work its row does (the same bytes, syscalls,
# marshalling path and durability) without the row's own part, and runs in the same memory
# and cache state: where both can run in one process they are timed as a pair (after an
# untimed pass of each, three rounds with the order turned every round; the program prints
# every round's ratio), else both fresh (a process each) or both warm. The table's header
# says, row by row, how each pair is kept alike. Beside the project's rows stand its peers
# on the same data: protocol buffers for MEM files and for building, libxml2 for XML, and
# for translation its transport floor (the same two ORB calls with the same documents
# against a bare server whose sink does nothing, beside the CDR round trip of those
# documents). Warm and cold are rows apart. Then the same programs under mimalloc and
# jemalloc.
#   bash bench/run_all.sh                 (3 runs; build folder build-bench)
#   RUNS=5 BUILD=/tmp/b bash bench/run_all.sh
#   QUICK=1 bash bench/run_all.sh         (a tenth of every size, for a quick look)
#   TABLE_ONLY=1 bash bench/run_all.sh    (the table of the last run's measurements again)
#   SKIP_BUILD=1 bash bench/run_all.sh    (measure the programs as they were last built)
#   ALLOCATORS=0 bash bench/run_all.sh    (leave out the allocator comparison)
#   NO_INSTALL=1 bash bench/run_all.sh    (install no peer packages; their rows are left out)
set -euo pipefail

ROOT=${ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${RUNS:-3}
JOBS=${JOBS:-4}
ALLOCATORS=${ALLOCATORS:-1}
DIV=1
[[ "${QUICK:-0}" != 0 ]] && DIV=10

mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)  # the programs run in a work folder of their own
ROWS="$BUILD/bench-rows.tsv"  # every measurement of the last run, kept for a second look

# The peers and the allocators are the benchmarks' own: the build and the tests never need
# them, so they are installed here, and a peer that cannot be had only loses its rows.
PEER_PACKAGES=(libprotobuf-dev protobuf-compiler libxml2-dev libmimalloc2.0 libjemalloc2)
install_peers() {
    [[ "${NO_INSTALL:-0}" != 0 ]] && return 0
    local missing=()
    for p in "${PEER_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) != 0 ]] || ! command -v apt-get >/dev/null; then
        echo "peer packages missing (${missing[*]}): their rows are left out" >&2
        return 0
    fi
    echo "installing the peers: ${missing[*]}" >&2
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
        >"$BUILD/bench-install.log" 2>&1 ||
        echo "could not install ${missing[*]} (see $BUILD/bench-install.log): their rows are left out" >&2
}

build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZARN_SANITIZE=OFF >"$BUILD/bench-configure.log" 2>&1 ||
        { cat "$BUILD/bench-configure.log"; exit 1; }
    local targets=(mem_bench dom_bench bench_wire qel_bench)
    [[ -f "$BUILD/bench/translate/Makefile" ]] && grep -q bench_translate "$BUILD/bench/translate/Makefile" &&
        targets+=(bench_translate bench_transport_floor_server)
    [[ -f "$BUILD/bench/proto/Makefile" ]] && grep -q proto_bench "$BUILD/bench/proto/Makefile" && targets+=(proto_bench)
    cmake --build "$BUILD" --target "${targets[@]}" -j"$JOBS" >"$BUILD/bench-build.log" 2>&1 ||
        { tail -40 "$BUILD/bench-build.log"; exit 1; }
}

# The shared object of an allocator, or nothing when it is not installed. awk reads to the
# end: leaving at the first match could end ldconfig by SIGPIPE, which pipefail and set -e
# turn into the silent end of the whole run.
allocator_lib() {
    local name=$1
    ldconfig -p 2>/dev/null | awk -v n="lib$name.so.2" '$1 == n && /x86-64/ && !found { print $NF; found = 1 }'
}

# One benchmark with the given sizes (every number divided under QUICK); its rows go to $ROWS.
# It runs in the work folder of this run and writes its files there: two runs at once never
# share a file name.
run() {
    local bin=$1
    shift
    [[ -x "$bin" ]] || { echo "skipped: $bin not built" >&2; return 0; }
    local args=()
    for s in "$@"; do
        if [[ "$s" =~ ^[0-9]+$ ]]; then args+=($((s / DIV))); else args+=("$s"); fi
    done
    (cd "$WORK" && env ${PRELOAD:+LD_PRELOAD="$PRELOAD"} "$bin" "${args[@]}") >"$WORK/out" 2>"$WORK/err" ||
        { echo "failed: $bin ${args[*]}" >&2; tail -5 "$WORK/err" >&2; }
    grep '^ROW' "$WORK/out" >>"$ROWS" || true
}

measure() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-bench.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    : >"$ROWS"
    local allocs=()
    if [[ "$ALLOCATORS" != 0 ]]; then
        for a in mimalloc jemalloc; do
            [[ -n "$(allocator_lib $a)" ]] && allocs+=("$a") || echo "allocator $a not installed: left out" >&2
        done
    fi
    for ((r = 1; r <= RUNS; r++)); do
        echo "run $r of $RUNS ..." >&2
        PRELOAD=
        printf 'RUN\t%d\tglibc\n' "$r" >>"$ROWS"
        run "$BUILD/bench/mem/mem_bench" 100000 1000000
        run "$BUILD/bench/proto/proto_bench" 100000 1000000
        run "$BUILD/bench/dom/dom_bench" 50000 500000
        run "$BUILD/bench/wire/bench_wire" 10000 100000
        run "$BUILD/bench/qel/qel_bench" 10000 100000
        run "$BUILD/bench/translate/bench_translate" --no-baseline 1000 10000
        # The same paths at their largest size under the other allocators.
        for a in "${allocs[@]}"; do
            PRELOAD=$(allocator_lib "$a")
            printf 'RUN\t%d\t%s\n' "$r" "$a" >>"$ROWS"
            run "$BUILD/bench/mem/mem_bench" 1000000
            run "$BUILD/bench/dom/dom_bench" 500000
            run "$BUILD/bench/translate/bench_translate" --no-baseline 10000
        done
        PRELOAD=
    done
}

if [[ "${TABLE_ONLY:-0}" == 0 ]]; then
    if [[ "${SKIP_BUILD:-0}" == 0 ]]; then
        install_peers
        build
    fi
    measure
fi

# Medians per (operation, size) of the glibc runs; the ratio of each row to its baseline and
# to its peer; the targets at the largest size; the cost of ten times the size; then the
# allocators against glibc on the same programs.
awk -F'\t' -v div="$DIV" '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    if (n == 0) return 0
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
# A value in its unit: seconds, MB or bytes per object.
function show(v, u) {
    if (u == "MB") return sprintf("%8.1f MB", v)
    if (u == "B/obj") return sprintf("%9.0f B", v)
    return sprintf("%9.3f s", v)
}
# The median over the runs of a row against another row of the same run (an allocator, size).
function pairRatio(al, a, b, s,   r, list) {
    list = ""
    for (r = 1; r <= runs; r++)
        if ((al, a, s, r) in v && (al, b, s, r) in v && v[al, b, s, r] > 0) list = list " " (v[al, a, s, r] / v[al, b, s, r])
    return list == "" ? -1 : median(list)
}
# The floor of a row at a size: its baseline, else the row its baseline is, else its peer
# when that is a program other than ours.
function floorOf(o, s) {
    if ((o SUBSEP s) in base) return median(base[o, s])
    if ((o in baseOf) && ((baseOf[o] SUBSEP s) in seen)) return median(val[baseOf[o], s])
    if ((o in peerOf) && (peerOf[o] in peerRow) && ((peerOf[o] SUBSEP s) in seen)) return median(val[peerOf[o], s])
    return -1
}
$1 == "RUN" { run = $2 + 0; alloc = $3; if (run > runs) runs = run; next }
$1 != "ROW" { next }
{
    o = $2; s = $3
    v[alloc, o, s, run] = $4
    if ($5 > 0) { b[alloc, o, s, run] = $5 }
    if (alloc != "glibc") { if (!((o, alloc) in aseen)) { aseen[o, alloc] = 1 }; if (!(alloc in anames)) { anames[alloc] = ++na; aorder[na] = alloc }; next }
    k = o SUBSEP s
    if (!(k in seen)) { seen[k] = 1; order[++nk] = k; op[k] = o; size[k] = s; unit[k] = $6 }
    val[k] = val[k] " " $4; peak[k] = peak[k] " " $7
    if ($5 > 0) { base[k] = base[k] " " $5; ratio[k] = ratio[k] " " ($4 / $5) }
    if (!(o in largest) || s + 0 > largest[o] + 0) largest[o] = s
}
END {
    # Rows measured beside the project for comparison only.
    peerRow["protobuf parse into an arena, warm"]; peerRow["protobuf parse into an arena, cold"]
    peerRow["protobuf serialize+write+sync"]; peerRow["protobuf parse peak memory"]
    peerRow["libxml2 validating parse, warm"]; peerRow["libxml2 validating parse, cold"]
    peerRow["Xerces validating parse, cold"]; peerRow["CDR marshal+unmarshal of its records"]
    peerRow["ORB fetch+publish, a sink that does nothing"]
    peerRow["protobuf building in an arena, warm"]; peerRow["protobuf building in an arena, cold"]
    # A row whose baseline is another row of the same run.
    baseOf["XML open, cold"] = "Xerces validating parse, cold"
    peerOf["MEM open, warm"] = "protobuf parse into an arena, warm"
    peerOf["MEM open, cold"] = "protobuf parse into an arena, cold"
    peerOf["MEM save"] = "protobuf serialize+write+sync"
    peerOf["MEM open peak memory"] = "protobuf parse peak memory"
    peerOf["building through createChild, warm"] = "protobuf building in an arena, warm"
    peerOf["building through createChild, cold"] = "protobuf building in an arena, cold"
    peerOf["XML open, warm"] = "libxml2 validating parse, warm"
    peerOf["XML open, cold"] = "libxml2 validating parse, cold"
    peerOf["translation (fetch+translate+publish), warm"] = "ORB fetch+publish, a sink that does nothing"
    # Targets at the largest size: against the peer or against the baseline.
    target["translation (fetch+translate+publish), warm"] = 1.5; on["translation (fetch+translate+publish), warm"] = "peer"
    target["translation peak memory (document beside it)"] = 20; on["translation peak memory (document beside it)"] = "base"
    target["both models in memory at publish (document beside it)"] = 14; on["both models in memory at publish (document beside it)"] = "base"
    target["building through createChild, beside protobuf"] = 1.5; on["building through createChild, beside protobuf"] = "base"
    target["MEM open, warm"] = 3; on["MEM open, warm"] = "peer"
    target["MEM save"] = 1.3; on["MEM save"] = "base"
    target["MEM open peak memory"] = 2.2; on["MEM open peak memory"] = "peer"
    target["XML open, warm"] = 1.1; on["XML open, warm"] = "base"
    target["XML open, cold"] = 1.1; on["XML open, cold"] = "base"
    target["XML save"] = 2; on["XML save"] = "base"
    target["wrap"] = 2; on["wrap"] = "base"
    target["QEL build, commit every 26 changes"] = 2; on["QEL build, commit every 26 changes"] = "base"
    target["unwrap"] = 2; on["unwrap"] = "base"
    # How each row and its floor (or peer) are kept alike: the header of the table.
    alike["MEM save"] = "floor: the same bytes through the same file replacement (locked temporary file, 1 MB blocks in 64 KB writes, sync, rename, folder sync), from a buffer touched before; paired in one process on the same model, rotated rounds, freed memory kept"
    alike["MEM open, warm"] = "baseline: a plain read of the file into a buffer touched before, right after the open; peer: protobuf parsing into an arena block touched before (its own process, same run)"
    alike["MEM open, cold"] = "baseline: a plain read in the same fresh process; peer: protobuf parsing in a fresh process of its own"
    alike["building through createChild, beside protobuf"] = "baseline: protobuf building the same records through its generated API into an arena block touched before; paired with the build through createChild (slab pool touched before) in one process, rotated rounds"
    alike["building through createChild, warm"] = "peer: protobuf building warm in its own process of the same run (the target is on the row beside protobuf, the pair timed in one process)"
    alike["building through createChild, cold"] = "peer: protobuf building in a fresh process of its own, as the build does"
    alike["XML open, warm"] = "baseline: a bare validating Xerces DOM parse of the same file and DTD (peer: libxml2 validating it); all three in rounds in one process, rotated, freed memory kept by the allocator for every side (page faults printed)"
    alike["XML open, cold"] = "baseline: the bare Xerces parse, each in a fresh process"
    alike["XML save"] = "floor: its own bytes written as it writes them (pieces of 64 KB to the end of a token, the same file replacement: locked temporary file, the same writes, sync, rename, folder sync); paired in one process, rotated rounds"
    alike["wrap"] = "floor: one ORB marshal of the same document into a stream touched before (no counting pass, no copy); paired in one process, rotated rounds, freed memory kept"
    alike["unwrap"] = "floor: one ORB unmarshal of the same bytes into a new document; paired in one process, rotated rounds, freed memory kept"
    alike["translation (fetch+translate+publish), warm"] = "peer: the same two calls with the same documents against a bare server warmed by two untimed rounds; both sinks keep nothing; paired in one process, rotated rounds"
    alike["QEL build, commit every 26 changes"] = "baseline: the same build in one transaction, just before it in the same process"
    perObject = 112

    print "how each row and its floor or peer are kept alike:"
    for (i = 1; i <= nk; i++) {
        o = op[order[i]]
        if ((o in alike) && !(o in told)) { told[o] = 1; printf "  %-46s %s\n", o, alike[o] }
    }
    print ""
    printf "%-46s %8s %11s %11s %7s %11s %8s %7s %6s %8s\n", "operation", "size", "value", "baseline", "ratio", "peer", "to peer", "target", "", "peak +MB"
    for (pass = 1; pass <= 2; pass++)
    for (i = 1; i <= nk; i++) {
        k = order[i]; o = op[k]; s = size[k]; u = unit[k]
        if ((pass == 1) == (o in peerRow)) continue
        if (pass == 2 && !shownPeers++) print "peers, same data, same runs:"
        vv = median(val[k]); p = median(peak[k])
        bs = "-"; rs = "-"; ps = "-"; prs = "-"; ts = ""; vs = ""
        rt = -1; prt = -1
        if (k in base) { bs = show(median(base[k]), u); rt = median(ratio[k]) }
        else if ((o in baseOf) && ((baseOf[o] SUBSEP s) in seen)) { bs = show(median(val[baseOf[o], s]), u); rt = pairRatio("glibc", o, baseOf[o], s) }
        if (rt >= 0) rs = sprintf("%.2fx", rt)
        if ((o in peerOf) && ((peerOf[o] SUBSEP s) in seen)) {
            ps = show(median(val[peerOf[o], s]), u); prt = pairRatio("glibc", o, peerOf[o], s)
            if (prt >= 0) prs = sprintf("%.2fx", prt)
        }
        if (s == largest[o]) {
            if (u == "B/obj") { ts = "<=" perObject " B"; vs = (sprintf("%.0f", vv) + 0 <= perObject) ? "ok" : "MISSED" }
            else if (o in target) {
                x = (on[o] == "peer") ? prt : rt
                ts = "<=" target[o] "x"
                vs = (x < 0) ? "n/a" : (x <= target[o]) ? "ok" : "MISSED"
            }
        }
        name = (o in peerRow) ? "  " o : o
        printf "%-46s %8d %11s %11s %7s %11s %8s %7s %6s %8.1f\n", name, s, show(vv, u), bs, rs, ps, prs, ts, vs, p
        secs[o, s] = vv
    }
    # A target holds only when it holds in every run: the ratio of every run, for the rows that have one.
    print ""
    printf "%-46s %8s %7s  %s\n", "ratio in each run, largest size", "size", "target", "runs"
    for (i = 1; i <= nk; i++) {
        k = order[i]; o = op[k]; s = size[k]
        if (s != largest[o] || !(o in target)) continue
        list = ""; worst = -1
        for (r = 1; r <= runs; r++) {
            x = -1
            if (on[o] == "peer" && (o in peerOf) && (("glibc", peerOf[o], s, r) in v) && v["glibc", peerOf[o], s, r] > 0)
                x = v["glibc", o, s, r] / v["glibc", peerOf[o], s, r]
            else if (on[o] == "base" && (("glibc", o, s, r) in b))
                x = v["glibc", o, s, r] / b["glibc", o, s, r]
            else if (on[o] == "base" && (o in baseOf) && (("glibc", baseOf[o], s, r) in v) && v["glibc", baseOf[o], s, r] > 0)
                x = v["glibc", o, s, r] / v["glibc", baseOf[o], s, r]
            if (x < 0) continue
            list = list sprintf(" %6.2fx", x)
            if (x > worst) worst = x
        }
        if (list == "") continue
        printf "%-46s %8d %7s %s  %s\n", o, s, "<=" target[o] "x", list, (worst <= target[o]) ? "ok in every run" : "MISSED in a run"
    }
    print ""
    # Beside each row, the same ratio of its floor (its baseline, else a peer not ours), measured in
    # the same runs: a row that grows no faster than its floor is held by what the floor
    # measures (caches, fresh pages), not by work that grows faster than the size.
    printf "%-46s %8s %11s %11s %7s %7s %7s %7s %8s\n", "ten times the size", "size", "time", "at a tenth", "ratio", "floor", "over it", "target", ""
    for (i = 1; i <= nk; i++) {
        k = order[i]; o = op[k]
        if (unit[k] != "s" || size[k] != largest[o] || (o in peerRow)) continue
        small = int(size[k] / 10)
        if (!((o, small) in secs) || secs[o, small] <= 0) continue
        r = secs[o, size[k]] / secs[o, small]
        fb = floorOf(o, size[k]); fs = floorOf(o, small)
        f = (fb > 0 && fs > 0) ? fb / fs : -1
        fr = (f > 0) ? sprintf("%6.2fx", f) : "-"; ov = (f > 0) ? sprintf("%6.2fx", r / f) : "-"
        vs = (r <= 10.5) ? "ok" : (f > 0 && r / f <= 1.05) ? "at floor" : "MISSED"
        printf "%-46s %8d %11s %11s %6.2fx %7s %7s %7s %8s\n", o, size[k], show(secs[o, size[k]], "s"), show(secs[o, small], "s"), r, fr, ov, "<=10.5x", vs
    }
    if (na > 0) {
        print ""
        printf "%-46s %8s %11s", "allocator (LD_PRELOAD), largest size", "size", "glibc"
        for (j = 1; j <= na; j++) printf " %11s %8s", aorder[j], "vs glibc"
        printf "\n"
        split("translation (fetch+translate+publish), warm|translation (fetch+translate+publish), cold|MEM open, warm|MEM open, cold|MEM save|building through createChild, warm|building through createChild, cold|XML open, warm|XML open, cold", aops, "|")
        for (i = 1; i in aops; i++) {
            o = aops[i]
            if (!(o in largest)) continue
            s = largest[o]
            printf "%-46s %8d %11s", o, s, show(median(val[o, s]), "s")
            for (j = 1; j <= na; j++) {
                al = aorder[j]; list = ""; rl = ""
                for (r = 1; r <= runs; r++) if ((al, o, s, r) in v) {
                    list = list " " v[al, o, s, r]
                    if (("glibc", o, s, r) in v && v[al, o, s, r] > 0) rl = rl " " (v["glibc", o, s, r] / v[al, o, s, r])
                }
                if (list == "") { printf " %11s %8s", "-", "-"; continue }
                printf " %11s %7.2fx", show(median(list), "s"), median(rl)
            }
            printf "\n"
        }
        print "(vs glibc: glibc time over the allocator time, per run; above 1 the allocator is faster)"
    }
    if (div != 1) print "\n(QUICK: every size is a tenth of the one the targets name)"
}' "$ROWS"
