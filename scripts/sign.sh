#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256) through
# osslsigncode, when the environment names a code-signing certificate:
#
#   QRX_SIGN_PFX        PKCS#12 file (.pfx) with the certificate and its private key
#   QRX_SIGN_PASSWORD   its password (handed to osslsigncode through a pipe,
#                       never on a command line)
#   QRX_SIGN_TIMESTAMP  RFC 3161 time-stamp server address (optional)
#
# Without QRX_SIGN_PFX it does nothing and succeeds. A program that is signed
# already gets a new signature in place of the old one.
#
#   scripts/sign.sh <program>...
set -euo pipefail
[ -n "${QRX_SIGN_PFX:-}" ] || exit 0
if [ ! -f "$QRX_SIGN_PFX" ]; then
  echo "sign.sh: the certificate file $QRX_SIGN_PFX (QRX_SIGN_PFX) does not exist" >&2
  exit 1
fi
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed" >&2; exit 1; }
for f in "$@"; do
  out="$f.signing.$$"
  args=(sign -pkcs12 "$QRX_SIGN_PFX" -h sha256 -n "$(basename "$f")")
  if [ -n "${QRX_SIGN_TIMESTAMP:-}" ]; then args+=(-ts "$QRX_SIGN_TIMESTAMP"); fi
  if ! osslsigncode "${args[@]}" -readpass <(printf '%s' "${QRX_SIGN_PASSWORD:-}") -in "$f" -out "$out" >/dev/null; then
    rm -f "$out"
    echo "sign.sh: signing $f failed" >&2
    exit 1
  fi
  mv -f "$out" "$f"
  echo "sign.sh: $(basename "$f") signed"
done
