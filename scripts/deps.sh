# Sourced by the set-up scripts: installs the Debian packages that are
# missing, and nothing when all are there.
#   darodu_install_missing PACKAGE...
darodu_install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

DARODU_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev)
DARODU_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev tmux python3 clang libclang-rt-14-dev
                      man-db groff-base dpkg-dev)
