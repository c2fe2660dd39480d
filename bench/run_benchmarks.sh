#!/usr/bin/env bash
# Whole-run benchmark of Tarvelin against the copying floor and a GDAL/numpy script.
#
#   bench/run_benchmarks.sh [SIZE ...]      SIZE is N (N x N cells) or COLSxROWS; default 1000 4000
#
# Every size is measured with the level grids in each number form of FORMS (default all of
# generate_project.py's forms): one row per size and form.
#
# Contenders: Tarvelin (grid bodies read ahead on threads of their own), Tarvelin on one thread
# (TARVELIN_THREADS=1), Tarvelin writing a --summary, the copying floor, the floor ending with a
# sync, and the GDAL/numpy script; with PREVIOUS, an earlier Tarvelin binary as well.
#
# Environment: RUNS (runs of each contender per size and form, default 3, at least 3), FORMS
# (the forms to measure, separated by blanks), CONTENDERS (default all: tarvelin one_thread
# summary floor floor_sync script), BENCH_DIR (scratch folder, default build/bench-data),
# STORAGE (where the runs read and write: disk, the default, in BENCH_DIR; or tmpfs, in a folder
# of /dev/shm that is emptied after each size and form, the projects staying in BENCH_DIR), TARVELIN (a binary to measure instead of building build/release/tarvelin), PREVIOUS (an earlier
# binary, measured as the contender "previous" in the same runs; its column "x prev" is
# Tarvelin's time over the earlier binary's), CPUS (a processor list for taskset, such as 0,1:
# every contender runs on those processors alone, as on a machine that has only them).
# See bench/README.md for how to read the table.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" time gdal-bin python3-gdal python3-numpy

runs=${RUNS:-3}
if ! [[ $runs =~ ^[0-9]+$ ]] || [ "$runs" -lt 3 ]; then
  echo "RUNS must be a whole number of at least 3" >&2
  exit 2
fi
bench_dir=${BENCH_DIR:-$root/build/bench-data}
storage=${STORAGE:-disk}
cpus=${CPUS:-}
pinned=()
[ -z "$cpus" ] || pinned=(taskset -c "$cpus")
case $storage in
  disk) ;;
  tmpfs)
    runs_on_tmpfs=/dev/shm/tarvelin-bench-$$
    # Memory is scarce: the copies go when the command ends, unless it failed and names them.
    trap 'code=$?; [ $code -ne 0 ] || rm -rf "$runs_on_tmpfs"' EXIT
    ;;
  *) echo "STORAGE must be disk or tmpfs" >&2; exit 2 ;;
esac
py=/usr/bin/python3 # Debian's interpreter: the one with numpy and GDAL
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 4000)
read -r -a forms <<<"${FORMS:-decimals4 gdal numpy fields15 integers exponents}"
default_contenders="tarvelin one_thread summary floor floor_sync script"
[ -n "${PREVIOUS:-}" ] && default_contenders+=" previous"
read -r -a contenders <<<"${CONTENDERS:-$default_contenders}"

mkdir -p "$bench_dir"
bench_dir=$(realpath "$bench_dir")
if [ -n "${TARVELIN:-}" ]; then
  tarvelin=$(realpath "$TARVELIN")
else
  echo "Building build/release (output in $bench_dir/build.log)"
  if ! { cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build/release -j2; } >"$bench_dir/build.log" 2>&1; then
    tail -n 40 "$bench_dir/build.log" >&2
    echo "The release build failed" >&2
    exit 1
  fi
  tarvelin=$root/build/release/tarvelin
fi
[ -x "$tarvelin" ] || { echo "no Tarvelin binary at $tarvelin" >&2; exit 1; }
previous=$(realpath "${PREVIOUS:-/nonexistent}" 2>/dev/null || true)
results=$bench_dir/results.tsv
printf 'storage\tsize\tform\tcells\tkind\trun\tseconds\tpeak_kib\tuser_seconds\tsystem_seconds\n' >"$results"
[ -z "$cpus" ] || echo "Every contender runs on processors $cpus alone"
generator_sum=$(sha256sum bench/generate_project.py | cut -d' ' -f1)

# run_timed KIND RUN FOLDER COMMAND...: runs COMMAND inside FOLDER with no
# standard input, records wall time, peak memory and CPU time (user and system), stops on
# failure.
run_timed() {
  local kind=$1 run=$2 folder=$3
  shift 3
  local rc=0
  (cd "$folder" && /usr/bin/time -f '%e %M %U %S' -o "$folder.time" ${pinned[@]+"${pinned[@]}"} "$@" </dev/null \
    >"$folder.out" 2>"$folder.err") || rc=$?
  if [ $rc -ne 0 ]; then
    echo "$kind run $run failed with exit code $rc in $folder; its error output:" >&2
    tail -n 20 "$folder.err" >&2
    exit 1
  fi
  local seconds kib user system
  read -r seconds kib user system <"$folder.time"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$storage" "$size" "$form" "$cells" "$kind" "$run" \
    "$seconds" "$kib" "$user" "$system" >>"$results"
  printf '  %-9s run %d: %7.2f s %10d KiB %7.2f s user %7.2f s system\n' "$kind" "$run" "$seconds" \
    "$kib" "$user" "$system"
}

for size in "${sizes[@]}"; do
  if [[ $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
    cols=${BASH_REMATCH[1]} rows=${BASH_REMATCH[2]}
  elif [[ $size =~ ^[0-9]+$ ]]; then
    cols=$size rows=$size
  else
    echo "size '$size' is neither N nor COLSxROWS" >&2
    exit 2
  fi
  size=${cols}x${rows}
  cells=$((cols * rows))
  for form in "${forms[@]}"; do
    project=$bench_dir/projects/$size-$form
    stamp="$generator_sum $cols $rows $form"
    if [ "$(cat "$project/.stamp" 2>/dev/null)" != "$stamp" ]; then
      echo "Generating the $size project with $form levels in $project"
      rm -rf "$project"
      "$py" bench/generate_project.py "$cols" "$rows" "$project" --form "$form"
      echo "$stamp" >"$project/.stamp"
    fi
    inputs=(mask.asc ghg.asc glg.asc gvg.asc gxg.asc)
    levels=(ghg.asc glg.asc gvg.asc gxg.asc)

    # The floor writes four files of the size of Tarvelin's grids: six header
    # lines of 26 characters, then per row 15 characters a value and a CR LF
    # per started 1000 values.
    out_bytes=$((6 * 28 + rows * (15 * cols + 2 * ((cols + 999) / 1000))))
    work=${runs_on_tmpfs:-$bench_dir/runs}/$size-$form
    rm -rf "$work"
    mkdir -p "$work"
    "$py" -c 'import sys; n = int(sys.argv[1]); sys.stdout.write(("      1.2345678" * (n // 15 + 1))[:n])' \
      "$out_bytes" >"$work/output-sized"

    echo "Size $size ($cells cells), $form levels, $runs runs each"
    for run in $(seq 1 "$runs"); do
      for kind in "${contenders[@]}"; do
        copy=$work/$kind-$run
        cp -r "$project" "$copy"
        rm -f "$copy/.stamp"
        # The copy is written out before the clock starts, so that no contender waits for the
        # disk on behalf of the copy or of an earlier run.
        sync
        # On tmpfs a run's new files take memory that a virtual machine may have handed back to
        # its host as free (free page reporting): touching it again costs a fault in the host,
        # measured as the run's own time, for some runs and not for others. A file of twice the
        # grids' size (or of what memory is left, less a gigabyte, at the largest sizes), written
        # and removed just before, takes that memory back for every contender alike.
        if [ -n "${runs_on_tmpfs:-}" ]; then
          left=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) * 1024 - (1 << 30)))
          warm=$((8 * out_bytes))
          [ "$left" -ge "$warm" ] || warm=$((left > 0 ? left : 0))
          head -c "$warm" /dev/zero >"$runs_on_tmpfs/warm"
          rm -f "$runs_on_tmpfs/warm"
        fi
        case $kind in
          tarvelin | one_thread | summary | previous)
            options=()
            [ "$kind" = summary ] && options=(--summary summary.json)
            threads=0
            [ "$kind" = one_thread ] && threads=1
            binary=$tarvelin
            [ "$kind" = previous ] && binary=$previous
            run_timed "$kind" "$run" "$copy" env TARVELIN_THREADS=$threads "$binary" "${options[@]}"
            if ! grep -q 'Successful end of tarvelin' "$copy.err"; then
              echo "Tarvelin run $run did not end with its success text; its error output:" >&2
              tail -n 20 "$copy.err" >&2
              exit 1
            fi
            ;;
          floor | floor_sync)
            # Tarvelin makes its grids durable before they take the old ones' place; the fair
            # floor for that ends with a sync.
            copy_all='cat "$@" >/dev/null; for g in ghg.asc glg.asc gvg.asc gxg.asc; do cat "$0" >"$g"; done'
            [ "$kind" = floor ] || copy_all+='; sync'
            run_timed "$kind" "$run" "$copy" bash -c "$copy_all" "$work/output-sized" "${inputs[@]}"
            ;;
          script)
            run_timed script "$run" "$copy" "$py" "$root/bench/gdal_numpy_reference.py"
            ;;
        esac
        # Keep the last run's grids of the threaded and one-thread runs and the script for the
        # checks below.
        [ "$run" -eq "$runs" ] && [[ $kind =~ ^(tarvelin|one_thread|previous|script)$ ]] ||
          rm -rf "$copy"
      done
  done

  actual_bytes=$(stat -c %s "$work/tarvelin-$runs/ghg.asc")
  if [ "$actual_bytes" -ne "$out_bytes" ]; then
    echo "  note: Tarvelin's ghg.asc has $actual_bytes bytes, the floor wrote $out_bytes" >&2
  fi
  for level in "${levels[@]}"; do
    if [ -d "$work/one_thread-$runs" ] &&
      ! cmp -s "$work/tarvelin-$runs/$level" "$work/one_thread-$runs/$level"; then
      echo "Tarvelin's $level differs between one and two threads (folders kept in $work)" >&2
      exit 1
    fi
    # An earlier binary may have read a form wrongly: a note, not a failure.
    if [ -d "$work/previous-$runs" ] &&
      ! cmp -s "$work/tarvelin-$runs/$level" "$work/previous-$runs/$level"; then
      echo "  note: $level differs from the previous binary's (folders kept in $work)" >&2
    fi
  done
  if [ -d "$work/script-$runs" ] &&
    ! "$py" bench/compare_grids.py "$work/tarvelin-$runs" "$work/script-$runs" "${levels[@]}"; then
    echo "Tarvelin's grids and the script's differ (folders kept in $work)" >&2
    exit 1
  fi
  # Memory is scarce: on tmpfs the runs' folders go once checked.
  [ "$storage" = disk ] || rm -rf "$work"
  done
done

"$py" - "$results" <<'EOF'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
cases = list(dict.fromkeys((r["storage"], r["size"], r["form"]) for r in rows))


def fmt(value, pattern):
    return pattern % value if value is not None else "-"


def ratio(a, b):
    return a / b if a is not None and b else None


print()
head = ("storage", "size", "form", "tarvelin s", "1 thread s", "floor s", "+sync s", "x floor", "x +sync",
        "1 thr x +sync", "prev x +sync", "x prev", "user s", "system s", "user x prev",
        "summary +%", "script s", "speed-up", "B/cell", "script B/cell")
line = ("%-7s %-11s %-9s %10s %10s %8s %8s %8s %8s %13s %12s %6s %6s %8s %11s %10s %9s %9s %7s"
        " %13s")
print(line % head)
for storage, size, form in cases:
    def med(kind, field="seconds"):
        values = [float(r[field]) for r in rows
                  if (r["storage"], r["size"], r["form"]) == (storage, size, form)
                  and r["kind"] == kind]
        return statistics.median(values) if values else None
    cells = int(next(r["cells"] for r in rows if r["size"] == size))
    t, one, f, fs = med("tarvelin"), med("one_thread"), med("floor"), med("floor_sync")
    prev = med("previous")
    user, system = med("tarvelin", "user_seconds"), med("tarvelin", "system_seconds")
    prev_user = med("previous", "user_seconds")
    summary, s = med("summary"), med("script")
    cost = ratio(summary, t)

    def per_cell(kind):
        return ratio(med(kind, "peak_kib"), cells / 1024)

    print(line % (
        storage, size, form, fmt(t, "%.2f"), fmt(one, "%.2f"), fmt(f, "%.2f"), fmt(fs, "%.2f"),
        fmt(ratio(t, f), "%.2f"), fmt(ratio(t, fs), "%.2f"), fmt(ratio(one, fs), "%.2f"),
        fmt(ratio(prev, fs), "%.2f"), fmt(ratio(t, prev), "%.2f"), fmt(user, "%.2f"),
        fmt(system, "%.2f"), fmt(ratio(user, prev_user), "%.2f"),
        fmt((cost - 1) * 100 if cost else None, "%+.0f"), fmt(s, "%.2f"),
        fmt(ratio(s, t), "%.1f"), fmt(per_cell("tarvelin"), "%.2f"), fmt(per_cell("script"), "%.1f")))
print("\nMedians of %d runs; raw figures in %s" % (
    len([r for r in rows
         if (r["storage"], r["size"], r["form"]) == cases[0] and r["kind"] == "tarvelin"]),
    sys.argv[1]))
EOF
