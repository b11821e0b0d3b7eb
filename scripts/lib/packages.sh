# Sourced by the scripts: ensure_packages PKG... installs the Debian packages
# that are missing (non-interactive, waiting for the dpkg lock). Returns
# non-zero when apt-get fails. Our scripts may run side by side (CI builds Qt
# for Windows in the background), so their apt-get calls take turns.
APT_TURN_LOCK=${APT_TURN_LOCK:-/var/lock/hid-firmware-tools-apt.lock}

# apt_turn CMD...: runs CMD while no other of our scripts runs apt-get.
apt_turn() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  (
    flock 9
    DEBIAN_FRONTEND=noninteractive $sudo "$@"
  ) 9>>"$APT_TURN_LOCK"
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing: $(echo $missing)"
  apt_turn bash -c '
    missing=$(for p in "$@"; do
      dpkg-query -W -f="\${Status}" "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"; done)
    [ -z "$missing" ] && exit 0
    apt-get -o DPkg::Lock::Timeout=300 update -qq || true
    apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends $missing' _ "$@"
}
