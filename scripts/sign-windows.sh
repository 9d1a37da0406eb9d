#!/bin/sh
# Signs Windows programs in place with osslsigncode (Authenticode, SHA-256).
#   scripts/sign-windows.sh FILE...
# The key and certificate come from the environment:
#   HALVIX_SIGN_CERT       the certificate (PEM or DER; with its chain, if any),
#                          or a PKCS#12 file (.p12, .pfx) with key and chain
#   HALVIX_SIGN_KEY        the private key (PEM or DER); not for PKCS#12
#   HALVIX_SIGN_PASS_FILE  a file holding the key's password, or
#   HALVIX_SIGN_PASS       the password itself
#   HALVIX_SIGN_TIMESTAMP  an RFC 3161 time-stamping server's URL (optional):
#                          the signature then stays valid after the
#                          certificate expires
# The password never appears on a command line or in the output: osslsigncode
# reads it from a file of mode 600.
set -eu
: "${HALVIX_SIGN_CERT:?HALVIX_SIGN_CERT names no certificate}"
[ -r "$HALVIX_SIGN_CERT" ] || { echo "sign-windows.sh: cannot read HALVIX_SIGN_CERT" >&2; exit 2; }
command -v osslsigncode >/dev/null || { echo "sign-windows.sh: osslsigncode is not installed" >&2; exit 2; }

pkcs12=0
case "$HALVIX_SIGN_CERT" in
  *.p12 | *.pfx | *.P12 | *.PFX) pkcs12=1 ;;
  *)
    : "${HALVIX_SIGN_KEY:?HALVIX_SIGN_KEY names no key for the certificate}"
    [ -r "$HALVIX_SIGN_KEY" ] || { echo "sign-windows.sh: cannot read HALVIX_SIGN_KEY" >&2; exit 2; }
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=""
if [ -n "${HALVIX_SIGN_PASS_FILE:-}" ]; then
  pass=$HALVIX_SIGN_PASS_FILE
elif [ -n "${HALVIX_SIGN_PASS:-}" ]; then
  pass=$work/pass
  (umask 077 && printf '%s' "$HALVIX_SIGN_PASS" >"$pass")
fi

# osslsigncode FILE OUT, with the key, the password file and the time stamp.
sign() {
  if [ "$pkcs12" = 1 ]; then
    set -- -pkcs12 "$HALVIX_SIGN_CERT" -in "$1" -out "$2"
  else
    set -- -certs "$HALVIX_SIGN_CERT" -key "$HALVIX_SIGN_KEY" -in "$1" -out "$2"
  fi
  [ -n "$pass" ] && set -- -readpass "$pass" "$@"
  [ -n "${HALVIX_SIGN_TIMESTAMP:-}" ] && set -- -ts "$HALVIX_SIGN_TIMESTAMP" "$@"
  osslsigncode sign -h sha256 -n Halvix "$@"
}

for file in "$@"; do
  rm -f "$work/signed"
  sign "$file" "$work/signed" >"$work/log" 2>&1 || {
    echo "sign-windows.sh: signing $(basename "$file") failed:" >&2
    cat "$work/log" >&2
    exit 1
  }
  mv "$work/signed" "$file"
  echo "Signed $(basename "$file")"
done
