# Installs Debian packages that are not installed yet. Every script sources
# this file and names what it needs itself:
#   . scripts/lib/packages.sh
#   need_packages pkg1 pkg2 ...
# Runs apt as root, or through sudo for another user. The package lists are
# refreshed once per run (the scripts a script starts inherit the mark), and
# other apt runs on the machine are waited for rather than failed on.

need_packages() {
  _need_missing=""
  for _need_p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$_need_p" 2>/dev/null | grep -q "install ok installed" ||
      _need_missing="$_need_missing $_need_p"
  done
  [ -n "$_need_missing" ] || return 0
  echo "Installing:$_need_missing"
  _need_sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "need_packages: run as root, or install sudo, to install:$_need_missing" >&2
      return 1
    }
    _need_sudo=sudo
  fi
  if [ -z "${HALVIX_APT_UPDATED:-}" ]; then
    $_need_sudo apt-get -o DPkg::Lock::Timeout=900 update -qq || return 1
    HALVIX_APT_UPDATED=1
    export HALVIX_APT_UPDATED
  fi
  # dpkg's lines for every package are shown only when the install fails.
  _need_log=$(mktemp)
  # shellcheck disable=SC2086 # one word per package
  if ! $_need_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
    install -y -qq --no-install-recommends $_need_missing >"$_need_log" 2>&1; then
    cat "$_need_log" >&2
    rm -f "$_need_log"
    echo "need_packages: could not install:$_need_missing" >&2
    return 1
  fi
  rm -f "$_need_log"
}
