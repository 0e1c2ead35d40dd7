# Sourced by the set-up scripts: installs the Debian packages that are
# missing and generates the locales that are, and does nothing when all are
# there.
#   darodu_install_missing PACKAGE... [--locales LOCALE...]
# Each LOCALE is written as /etc/locale.gen has it ("en_US ISO-8859-1"); a
# missing one is added there and generated with locale-gen, from the locales
# package, so that regenerating the locales later keeps it.
# Installing needs root: the scripts run apt-get themselves as root, or
# through sudo when it works without a password or can ask for one on the
# terminal. Otherwise they name what is missing and the one command to give
# as root, and stop with status DARODU_NEEDS_ROOT.
# When another package manager holds its lock (an installation running, or
# the automatic updates of a freshly booted machine), apt-get is tried again
# every DARODU_APT_POLL seconds (default 5) for up to DARODU_APT_WAIT seconds
# (default 1800), saying once that it waits, instead of failing at once.
DARODU_NEEDS_ROOT=2

darodu_install_missing() {
  local missing=() missing_locales=()
  while [ $# -gt 0 ] && [ "$1" != --locales ]; do
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || missing+=("$1")
    shift
  done
  local generated=""
  if [ $# -gt 0 ]; then
    shift
    generated="$(locale -a 2>/dev/null || true)"
  fi
  while [ $# -gt 0 ]; do
    darodu_locale_generated "$1" "$generated" || missing_locales+=("$1")
    shift
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && return 0
  local steps=() locale
  [ ${#missing[@]} -gt 0 ] &&
    steps+=("apt-get update && apt-get install --no-install-recommends ${missing[*]}")
  for locale in "${missing_locales[@]}"; do
    steps+=("echo '$locale' >> /etc/locale.gen")
  done
  [ ${#missing_locales[@]} -gt 0 ] && steps+=("locale-gen")
  if ! darodu_can_be_root; then
    {
      [ ${#missing[@]} -gt 0 ] && echo "These Debian packages are missing: ${missing[*]}"
      [ ${#missing_locales[@]} -gt 0 ] &&
        echo "These locales are not generated: $(darodu_join ', ' "${missing_locales[@]}")"
      local doing=Installing
      [ ${#missing[@]} -eq 0 ] && doing=Generating
      echo "$doing them needs root, and sudo cannot be used here. As root, run:"
      echo
      echo "    $(darodu_join ' && ' "${steps[@]}")"
      echo
      echo "then run this again."
    } >&2
    return $DARODU_NEEDS_ROOT
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    darodu_apt_get update -qq &&
      darodu_apt_get install -y -qq --no-install-recommends "${missing[@]}" || return
  fi
  [ ${#missing_locales[@]} -eq 0 ] && return 0
  echo "Generating missing locales: $(darodu_join ', ' "${missing_locales[@]}")"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  printf '%s\n' "${missing_locales[@]}" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null &&
    "${sudo[@]}" locale-gen >/dev/null
}

# Whether the locale "NAME CHARSET" is among GENERATED (what locale -a
# lists). The C library finds a locale asked for by its name and character
# set (LANG=en_US.ISO-8859-1) under the name before the dot with the set in
# lower-case letters and digits ("en_US.iso88591"), as locale -a lists it.
darodu_locale_generated() {
  local name="${1%% *}" charset="${1#* }"
  grep -qixF "${name%%.*}.$(tr -cd '[:alnum:]' <<<"$charset")" <<<"$2"
}

# The arguments after the first, joined by the first.
darodu_join() {
  local with="$1" out="$2"
  shift 2
  while [ $# -gt 0 ]; do
    out+="$with$1"
    shift
  done
  printf '%s' "$out"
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
                      libreoffice-calc-nogui gnumeric unzip)
# The terminal tests on a Latin-1 desk need its locale.
DARODU_TEST_LOCALES=("en_US ISO-8859-1")
