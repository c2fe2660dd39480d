#!/usr/bin/env bash
# Builds the Windows ZIP from a configured and built Windows tree, unpacks it, checks what it
# holds and that tarvelin.exe needs no DLL beyond the system's own, and runs it under Wine on the
# bundled example: console, log (time stamps aside) and grids byte for byte as the Linux
# binary's run on the same example. Runs the ZIP's batch example (a .cmd script) under Wine's
# command interpreter, and the shell script it mirrors with the Linux binary: the same lines,
# and the same grids byte for byte.
# Usage: test_windows_zip.sh WINDOWS_BUILD_DIR LINUX_BINARY VERSION
set -euo pipefail
build=$1 linux_binary=$(realpath "$2") version=$3
source=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-zip-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
zip=$scratch/out/tarvelin-$version-windows-x86_64.zip
[ -f "$zip" ] || { echo "FAIL: no $(basename "$zip") in: $(ls "$scratch/out")" >&2; exit 1; }
echo "built $(basename "$zip")"
python3 -m zipfile -e "$zip" "$scratch/unpacked"
root=$scratch/unpacked/tarvelin-$version-windows-x86_64
for file in tarvelin.exe README.txt USER_GUIDE.html USER_GUIDE.md preview-ghg.png summary.schema.json \
  CHANGELOG.md examples/polder/Tarvelin.str examples/batch-scenarios.cmd \
  licences/mingw-w64-runtime.txt licences/gcc-runtime-libraries.txt; do
  [ -f "$root/$file" ] || fail "the ZIP lacks $file"
done
# Texts for Windows: README.txt with CR LF line ends, naming the program, the example and the
# guide; the guide as a page of its own, with its headings.
[ "$(grep -c $'\r$' "$root/README.txt")" -eq "$(wc -l <"$root/README.txt")" ] ||
  fail "README.txt does not end every line with CR LF"
for text in "tarvelin.exe" 'examples\polder' "USER_GUIDE.html" "Tarvelin $version"; do
  grep -qF "$text" "$root/README.txt" || fail "README.txt does not mention $text"
done
grep -q '<title>Tarvelin user guide</title>' "$root/USER_GUIDE.html" &&
  grep -q '<h2 id="scenarios-in-batch">' "$root/USER_GUIDE.html" &&
  grep -q '<img src="data:image/png;base64,' "$root/USER_GUIDE.html" ||
  fail "USER_GUIDE.html is not the guide as a page of its own, pictures included"

# KERNEL32, NTDLL (the native file calls that take a folder handle) and the C run-time, which
# every Windows has; nothing else (no libstdc++ or libgcc DLL).
dlls=$(x86_64-w64-mingw32-objdump -p "$root/tarvelin.exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" == "KERNEL32.dll msvcrt.dll ntdll.dll " ] || fail "tarvelin.exe needs other DLLs: $dlls"

run() {  # folder, command...
  local folder=$1
  shift
  (cd "$folder" && env TZ=Europe/Amsterdam "$@" </dev/null >stdout 2>stderr) ||
    fail "exit code $? in $folder"
}
cp -r "$root/examples/polder" "$scratch/windows"
cp -r "$root/examples/polder" "$scratch/linux"
run "$scratch/windows" wine "$root/tarvelin.exe"
run "$scratch/linux" "$linux_binary"
for file in stdout stderr ghg.asc glg.asc gvg.asc gxg.asc; do
  cmp "$scratch/windows/$file" "$scratch/linux/$file" || fail "$file differs from the Linux run's"
done
stamps() { sed -E 's/[0-9]{8} [0-9]{6}\.[0-9]{3}/STAMP/g' "$1"; }
diff <(stamps "$scratch/windows/tarvelin.log") <(stamps "$scratch/linux/tarvelin.log") ||
  fail "the logs differ beyond their time stamps"

# The batch example: the ZIP's .cmd script under Wine, the shell script with the Linux binary,
# both on the ZIP's example grids.
(cd "$root" && env TZ=Europe/Amsterdam wine cmd /c 'examples\batch-scenarios.cmd' \
  "$(winepath -w "$scratch/batch-windows")" </dev/null >"$scratch/batch-windows.txt" 2>&1) ||
  fail "exit code $? of batch-scenarios.cmd: $(cat "$scratch/batch-windows.txt")"
env TZ=Europe/Amsterdam TARVELIN="$linux_binary" sh "$source/examples/batch-scenarios.sh" \
  "$scratch/batch-linux" "$root/examples/polder" >"$scratch/batch-linux.txt" 2>&1 ||
  fail "exit code $? of batch-scenarios.sh: $(cat "$scratch/batch-linux.txt")"
diff <(tr -d '\r' <"$scratch/batch-windows.txt" | sort) <(sort "$scratch/batch-linux.txt") ||
  fail "the batch scripts' lines differ"
for scenario in drain-10cm drain-25cm drain-50cm; do
  for file in ghg.asc glg.asc gvg.asc gxg.asc; do
    cmp "$scratch/batch-windows/$scenario/grids/$file" "$scratch/batch-linux/$scenario/grids/$file" ||
      fail "$scenario/grids/$file of batch-scenarios.cmd differs from the Linux run's"
  done
done
# Each summary is valid by the ZIP's schema and tells a successful run.
/usr/bin/python3 - "$root/summary.schema.json" "$scratch"/batch-windows/*/summary.json <<'EOF' ||
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
for path in sys.argv[2:]:
    summary = json.load(open(path, encoding="utf-8"))
    jsonschema.validate(summary, schema)
    assert summary["outcome"]["exit_code"] == 0, (path, summary["outcome"])
EOF
  fail "a summary of batch-scenarios.cmd is not valid or does not tell a successful run"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Windows ZIP test passed: the example's grids and the batch example's are byte-identical to the Linux runs'"
