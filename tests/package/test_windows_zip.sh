#!/usr/bin/env bash
# Builds the Windows ZIP from a configured and built Windows tree, unpacks it, checks what it
# holds and that tarvelin.exe needs no DLL beyond the system's own, and runs it under Wine on the
# bundled example: console, log (time stamps aside) and grids byte for byte as the Linux
# binary's run on the same example.
# Usage: test_windows_zip.sh WINDOWS_BUILD_DIR LINUX_BINARY VERSION
set -euo pipefail
build=$1 linux_binary=$(realpath "$2") version=$3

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
for file in tarvelin.exe USER_GUIDE.md CHANGELOG.md examples/polder/Tarvelin.str \
  licences/mingw-w64-runtime.txt licences/gcc-runtime-libraries.txt; do
  [ -f "$root/$file" ] || fail "the ZIP lacks $file"
done

# KERNEL32 and the C run-time that every Windows has; nothing else (no libstdc++ or libgcc DLL).
dlls=$(x86_64-w64-mingw32-objdump -p "$root/tarvelin.exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" == "KERNEL32.dll msvcrt.dll " ] || fail "tarvelin.exe needs other DLLs: $dlls"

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

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Windows ZIP test passed: the example's grids are byte-identical to the Linux run's"
