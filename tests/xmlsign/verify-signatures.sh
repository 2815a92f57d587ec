#!/bin/sh
# Checks the signed documents of test_xmlsign with Debian's xmlsec1: every
# signature of every NAME.xml must verify against the test authority; in
# every NAME.tampered.xml (one character of a signed element changed, or a
# signed element wrapped elsewhere) at least one signature must not.
#
#   verify-signatures.sh <folder of signed documents> <ca.pem>
set -u
dir="$1"
ca="$2"
# The elements of the corpus that carry the Id a Reference points at.
nfe="http://www.portalfiscal.inf.br/nfe"
ids="--id-attr:Id $nfe:infNFe --id-attr:Id $nfe:infEvento --id-attr:Id $nfe:infInut
     --id-attr:Id http://www.portalfiscal.inf.br/cte:infCte
     --id-attr:Id http://www.abrasf.org.br/nfse.xsd:LoteRps
     --id-attr:Id http://www.abrasf.org.br/nfse.xsd:InfDeclaracaoPrestacaoServico --id-attr:Id e"
# xmlsec1 checks one signature per run: the k-th of the document.
dsig="http://www.w3.org/2000/09/xmldsig#"
nth() { echo "(//*[local-name()='Signature' and namespace-uri()='$dsig'])[$1]"; }
# Whether every signature of the file verifies.
all_verify() {
  n=$(grep -o "${dsig}enveloped-signature" "$1" | wc -l)
  [ "$n" -ge 1 ] || n=1
  k=1
  while [ $k -le "$n" ]; do
    # shellcheck disable=SC2086
    xmlsec1 --verify --trusted-pem "$ca" $ids --node-xpath "$(nth $k)" "$1" >"$1.log" 2>&1 || return 1
    k=$((k + 1))
  done
  return 0
}
count=0
bad=0
for f in "$dir"/*.xml; do
  [ -e "$f" ] || continue
  case "$f" in
    *.tampered.xml)
      if all_verify "$f"; then
        echo "accepted although changed: $f"; bad=1
      fi ;;
    *)
      count=$((count + 1))
      if ! all_verify "$f"; then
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
