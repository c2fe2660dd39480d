#!/bin/sh
# Three drainage scenarios from one set of grids, run side by side.
#
#   examples/batch-scenarios.sh WORK [INPUTS]
#
# INPUTS is a folder that holds mask.asc, ghg.asc, glg.asc, gvg.asc and gxg.asc; by default the
# polder example beside this script. The input grids are only read, never written.
#
# For each scenario the script makes the folder WORK/<scenario>/ with its own Tarvelin.str (the
# scenario's delta, the input grids by their full paths, the log tarvelin.log in that folder)
# and an empty folder grids/ for the new grids. It checks every scenario with --check first and
# runs none if one would fail; then it runs the three at once with xargs -P, each with
# -C WORK/<scenario> -o grids --summary summary.json. Each run's console text goes to
# WORK/<scenario>/console.txt, so that parallel runs do not mix their lines.
#
# Prints one line per scenario ("<scenario>: exit N") and exits 0 when all three succeeded.
# TARVELIN names the program to run (default: tarvelin on the PATH).
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 WORK [INPUTS]" >&2
  exit 2
fi
TARVELIN=${TARVELIN:-tarvelin}
WORK=$1
INPUTS=${2:-$(dirname "$0")/polder}
INPUTS=$(cd "$INPUTS" && pwd)   # the steering files name the grids by their full paths

# scenario name and delta (in m, with a decimal point)
SCENARIOS="drain-10cm 0.10
drain-25cm 0.25
drain-50cm 0.50"

mkdir -p "$WORK"
echo "$SCENARIOS" | while read -r name delta; do
  folder=$WORK/$name
  mkdir -p "$folder/grids"
  rm -f "$folder/tarvelin.log"   # a run without console input would stop at the question
  {
    echo "Scenario $name: levels lowered by $delta m"
    echo "================================================================================"
    echo ""
    echo "Q Name of the log file"
    echo "A  tarvelin.log"
    echo "Q Change of the groundwater levels (delta, in m; write a decimal point!)"
    echo "A  $delta"
    echo "Q Model area (mask grid)"
    echo "A  $INPUTS/mask.asc"
    for level in ghg glg gvg gxg; do
      echo "Q Groundwater level ($level)"
      echo "A  $INPUTS/$level.asc"
    done
    echo "Q Author"
    echo "A  batch-scenarios.sh"
  } >"$folder/Tarvelin.str"
  "$TARVELIN" -C "$folder" -o grids --check </dev/null >"$folder/check.txt" || {
    echo "$name: the check failed (exit $?); no scenario was run" >&2
    exit 1
  }
done

echo "$SCENARIOS" | cut -d' ' -f1 | xargs -P 3 -I{} sh -c '
  "$1" -C "$2" -o grids --summary summary.json </dev/null >"$2/console.txt" 2>&1
  code=$?
  echo "$(basename "$2"): exit $code"
  exit $code' sh "$TARVELIN" "$WORK/{}" || exit 1
