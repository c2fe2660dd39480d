# The Debian packages that the build and the tests need, and a helper that installs them.
BUILD_PACKAGES=(g++ cmake make nlohmann-json3-dev libfast-float-dev libstb-dev)
TEST_PACKAGES=(libgtest-dev python3 python3-jsonschema python3-pil gdal-bin python3-gdal
               python3-numpy clang libclang-rt-14-dev)
# The Windows x86-64 and Linux ARM64 builds, the emulators that run their tests, and pandoc,
# which makes the HTML user guide of the Windows package.
CROSS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu wine wine64 qemu-user pandoc)

ensure_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
