#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, unpacks it into a scratch root
# with dpkg-deb -x, checks what it holds and runs the installed binary on the installed example
# project. Also checks that `cmake --install` puts the binary and the manual page in place.
# Usage: test_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_equal() {  # what, actual, expected
  [ "$2" == "$3" ] || fail "$1: expected '$3', got '$2'"
}

echo "--- cmake --install"
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
for file in bin/tarvelin share/man/man1/tarvelin.1; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not install $file"
done

echo "--- cpack"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack" >&2; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
check_equal "Package" "$(field Package)" tarvelin
check_equal "Version" "$(field Version)" "$version"
check_equal "Section" "$(field Section)" science
check_equal "Maintainer" "$(field Maintainer)" "Tarvelin developers <tarvelin@example.org>"
if command -v dpkg-shlibdeps >/dev/null; then
  for library in libc6 libstdc++6; do
    [[ ", $(field Depends)," == *", $library "* ]] || fail "Depends lacks $library: $(field Depends)"
  done
fi

echo "--- dpkg-deb -x"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tarvelin usr/share/man/man1/tarvelin.1 usr/share/doc/tarvelin/USER_GUIDE.md \
  usr/share/doc/tarvelin/CHANGELOG.md usr/share/doc/tarvelin/summary.schema.json \
  usr/share/doc/tarvelin/preview-ghg.png; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
[ -x "$root/usr/bin/tarvelin" ] || fail "/usr/bin/tarvelin is not executable"
installed_example=$root/usr/share/doc/tarvelin/examples/polder
diff -r "$source/examples/polder" "$installed_example" >/dev/null ||
  fail "the installed example differs from examples/polder"

echo "--- manual page"
man_page=$root/usr/share/man/man1/tarvelin.1
grep -q '^\.TH TARVELIN 1 .*tarvelin '"$version" "$man_page" || fail "the manual page's .TH line lacks the version"
! grep -q '@[A-Z_]*@' "$man_page" || fail "the manual page holds an unreplaced @VARIABLE@"
if command -v groff >/dev/null; then
  warnings=$(groff -man -t -ww -z -Tutf8 "$man_page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
else
  echo "groff not installed: the manual page is not checked for roff warnings"
fi
[ "$(grep -c '^\.SH' "$man_page")" -ge 6 ] || fail "the manual page has too few sections"

echo "--- installed binary"
installed=$root/usr/bin/tarvelin
check_equal "--version" "$("$installed" --version | tr -d '\r')" "tarvelin $version"
first_release=$(grep -m1 -oE '^## \[[0-9][^]]*\]' "$source/CHANGELOG.md" || true)
check_equal "latest release in CHANGELOG.md" "$first_release" "## [$version]"

project=$scratch/project
cp -r "$installed_example" "$project"
status=0
(cd "$project" && env -i PATH=/usr/bin:/bin TZ=Europe/Amsterdam "$installed" \
  </dev/null >"$scratch/stdout" 2>"$scratch/stderr") || status=$?
check_equal "exit code of the installed binary on the example" "$status" 0
check_equal "stderr of the example run" "$(od -An -c "$scratch/stderr" | tr -s ' ')" \
  "$(printf 'Successful end of tarvelin\r\n' | od -An -c | tr -s ' ')"
grep -q 'Running Tarvelin' "$scratch/stdout" || fail "no start text on the console"
tail -n 1 "$project/tarvelin.log" | grep -q ' Logfile closed' || fail "the log has no closing line"
for grid in ghg.asc glg.asc gvg.asc gxg.asc; do
  cmp -s "$installed_example/$grid" "$project/$grid" && fail "$grid was not rewritten"
  head -n 1 "$project/$grid" | tr -d '\r' | grep -qx 'ncols                   12' ||
    fail "$grid was not written with the mask's header"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package test passed"
