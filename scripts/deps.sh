# Sourced by the set-up scripts: installs the Debian packages that are
# missing, and nothing when all are there.
#   darodu_install_missing PACKAGE...
# Installing needs root: the scripts run apt-get themselves as root, or
# through sudo when it works without a password or can ask for one on the
# terminal. Otherwise they name what is missing and the command to give as
# root, and stop with status DARODU_NEEDS_ROOT.
# When another package manager holds its lock (an installation running, or
# the automatic updates of a freshly booted machine), apt-get is tried again
# every DARODU_APT_POLL seconds (default 5) for up to DARODU_APT_WAIT seconds
# (default 1800), saying once that it waits, instead of failing at once.
DARODU_NEEDS_ROOT=2

darodu_install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! darodu_can_be_root; then
    {
      echo "These Debian packages are missing: ${missing[*]}"
      echo "Installing them needs root, and sudo cannot be used here. As root, run:"
      echo
      echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}"
      echo
      echo "then run this again."
    } >&2
    return $DARODU_NEEDS_ROOT
  fi
  echo "Installing missing packages: ${missing[*]}"
  darodu_apt_get update -qq &&
    darodu_apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# Whether apt-get can be run as root: being root, or a sudo that lets this
# user in without a password or after asking for it on the terminal.
darodu_can_be_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 || return 1
  sudo -n true 2>/dev/null && return 0
  # A password is needed: only a terminal can give it, and sudo -v says
  # whether this user may use sudo at all.
  [ -t 0 ] && sudo -v
}

# apt-get ARGS..., as root (through sudo when needed), waiting while another
# program holds the package manager's lock.
darodu_apt_get() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  local poll="${DARODU_APT_POLL:-5}" wait="${DARODU_APT_WAIT:-1800}"
  local start=$SECONDS said=0 status output
  while true; do
    # apt's messages in English, so that a held lock can be recognised;
    # given through env, which sudo passes on.
    status=0
    output="$("${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1)" || status=$?
    if [ $status -eq 0 ] || ! grep -qiE 'could not get lock|unable to (acquire|lock)' <<<"$output"; then
      [ -n "$output" ] && printf '%s\n' "$output"
      return $status
    fi
    if [ $((SECONDS - start)) -ge "$wait" ]; then
      printf '%s\n' "$output" >&2
      echo "Another package manager still holds its lock after ${wait} seconds; try again when it has finished." >&2
      return $status
    fi
    if [ $said -eq 0 ]; then
      echo "Waiting for another package manager to finish ($(grep -m1 -iE 'lock' <<<"$output" | sed 's/^E: //'))..."
      said=1
    fi
    sleep "$poll"
  done
}

DARODU_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev zlib1g-dev nlohmann-json3-dev
                       libical-dev libxlsxwriter-dev libzip-dev libexpat1-dev)
DARODU_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev tmux python3 python3-icalendar
                      clang clang-format libclang-rt-14-dev
                      man-db groff-base dpkg-dev lintian cups cups-client cups-bsd ncurses-term
                      xvfb xterm kitty screen xdotool xclip x11-apps imagemagick fonts-dejavu-core xfonts-base
                      libgl1-mesa-dri strace abook khard python3-vobject locales
                      libreoffice-calc-nogui gnumeric)
