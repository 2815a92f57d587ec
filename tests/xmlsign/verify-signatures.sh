#!/bin/sh
# Checks the signed documents of test_xmlsign with Debian's xmlsec1: every
# NAME.xml must verify against the test authority, every NAME.tampered.xml
# (one character of the signed element changed) must not.
#
#   verify-signatures.sh <folder of signed documents> <ca.pem>
set -u
dir="$1"
ca="$2"
# The elements of the corpus that carry the Id a Reference points at.
nfe="http://www.portalfiscal.inf.br/nfe"
ids="--id-attr:Id $nfe:infNFe --id-attr:Id $nfe:infEvento
     --id-attr:Id http://www.portalfiscal.inf.br/cte:infCte
     --id-attr:Id http://www.abrasf.org.br/nfse.xsd:LoteRps --id-attr:Id e"
count=0
bad=0
for f in "$dir"/*.xml; do
  [ -e "$f" ] || continue
  case "$f" in
    *.tampered.xml)
      # shellcheck disable=SC2086
      if xmlsec1 --verify --trusted-pem "$ca" $ids "$f" >/dev/null 2>&1; then
        echo "accepted although changed: $f"; bad=1
      fi ;;
    *)
      count=$((count + 1))
      # shellcheck disable=SC2086
      if ! xmlsec1 --verify --trusted-pem "$ca" $ids "$f" >"$f.log" 2>&1; then
        echo "not verified: $f"; cat "$f.log"; bad=1
      fi ;;
  esac
done
# 13 corpus documents x 2 canonicalizers x 2 digests, and the others.
if [ "$count" -lt 58 ]; then
  echo "only $count signed documents in $dir (test_xmlsign did not make them all)"
  bad=1
fi
[ $bad = 0 ] && echo "verify-signatures: $count signed documents verified, their changed copies refused"
exit $bad
