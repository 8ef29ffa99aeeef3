# Shared helpers for the project's scripts; sourced, not run.

# Install the Debian packages named in the arguments that are not installed yet.
# Calls no package manager when everything is already there.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(g++ make cmake qtbase5-dev libqt5serialport5-dev)
# The same build against Qt 6 (cmake -DUSE_QT6=ON); Qt Test is in qt6-base-dev.
QT6_BUILD_PACKAGES=(g++ make cmake qt6-base-dev qt6-serialport-dev)
# What the packaging tests run: cpack -G DEB (dpkg-shlibdeps), lintian and
# desktop-file-validate; without them those checks are left out.
PACKAGING_CHECK_PACKAGES=(dpkg-dev lintian desktop-file-utils)
# The plain build's virtual bench (tests/vm) boots the program in a QEMU guest:
# the emulator, a kernel with its modules, busybox for the guest's tools and
# cpio for its initramfs; setpriv (util-linux) ties QEMU to the test's life.
VM_BENCH_PACKAGES=(qemu-system-x86 linux-image-amd64 busybox-static cpio util-linux)

# build_project DIR [--target NAME] [configure options...]
# Configure once, then rebuild only what changed: everything, or one target.
build_project() {
  local dir="$1"
  shift
  local target=()
  if [ "${1:-}" = --target ]; then
    target=(--target "$2")
    shift 2
  fi
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  fi
  cmake --build "$dir" --parallel "$(nproc)" "${target[@]}"
}
