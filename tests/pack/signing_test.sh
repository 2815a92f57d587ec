#!/usr/bin/env bash
# Signing with a throw-away certificate: the build's signing step accepts it,
# osslsigncode verifies what it signed, an installer packed from a signed
# installer and signed after the package was written verifies too, and one
# byte changed afterwards makes verification fail. Without a certificate
# nothing is signed and nothing fails.
#
#   signing_test.sh <sign.sh> <kit folder> <QRXUninstall.exe> <product folder>
set -euo pipefail
sign=$1 kit=$2 uninstaller=$3 product=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quarix Teste de Assinatura" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" \
  -passout pass:senha-de-teste 2>/dev/null
cp "$kit/QRXInstaller.exe" "$kit/QRXPack.exe" "$uninstaller" "$work/"

# No certificate: nothing signed, nothing fails.
cp "$work/QRXInstaller.exe" "$work/plain.exe"
env -u QRX_SIGN_PFX bash "$sign" "$work/plain.exe" || fail "sign.sh without a certificate failed"
cmp -s "$work/plain.exe" "$kit/QRXInstaller.exe" || fail "sign.sh changed a program without a certificate"

export QRX_SIGN_PFX="$work/test.pfx" QRX_SIGN_PASSWORD=senha-de-teste
unset QRX_SIGN_TIMESTAMP
# A wrong password is a failure, and leaves the program as it was.
QRX_SIGN_PASSWORD=errada bash "$sign" "$work/plain.exe" 2>/dev/null && fail "a wrong password signed"
cmp -s "$work/plain.exe" "$kit/QRXInstaller.exe" || fail "a failed signing changed the program"

bash "$sign" "$work/QRXInstaller.exe" "$work/QRXPack.exe" "$work/QRXUninstall.exe" >/dev/null
for f in QRXInstaller.exe QRXPack.exe QRXUninstall.exe; do
  verify "$work/$f" || { cat "$work/verify.log"; fail "$f does not verify"; }
done

# An installer packed from the signed installer: QRXPack drops the old
# signature (it would no longer match), the build's step signs the result.
env -u QRX_SIGN_PFX wine "$work/QRXPack.exe" "Z:$product" "Z:$work/Setup.exe" "Z:$work/QRXInstaller.exe" >/dev/null
verify "$work/Setup.exe" && fail "the packed copy still carries the installer's signature"
grep -q "No signature found" "$work/verify.log" || { cat "$work/verify.log"; fail "the packed copy is not plainly unsigned"; }
bash "$sign" "$work/Setup.exe" >/dev/null
verify "$work/Setup.exe" || { cat "$work/verify.log"; fail "the signed installer does not verify"; }
grep -q "Number of verified signatures: 1" "$work/verify.log" || fail "not exactly one signature"

# (QRXPack's own signing starts osslsigncode.exe and waits for it; Wine does
# not wait for the Linux programs it starts, so that path is tested in
# test_pack with a stand-in signer program.)

# One byte of the package changed after signing.
python3 - "$work/Setup.exe" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
i = b.find(b"Install.ini")
if i < 0:
    sys.exit("no Install.ini name in the package")
b[i + 2] ^= 0x20
open(p, "wb").write(b)
PY
verify "$work/Setup.exe" && fail "an installer modified after signing still verifies"
echo "signing: all checks passed"
