#!/bin/sh
# Signs documents of the corpus with Debian's xmlsec1 (the test certificate
# "cnpj"), for QRXSign's own check to judge: NAME.xml must verify,
# NAME.tampered.xml (the first E of EMPRESA changed to F) must not.
#
#   sign-with-xmlsec1.sh <corpus folder> <certificates folder> <output folder>
set -eu
corpus="$1"
certs="$2"
out="$3"
rm -rf "$out"
mkdir -p "$out"
dsig="http://www.w3.org/2000/09/xmldsig#"
c14n="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
nfe="http://www.portalfiscal.inf.br/nfe"
# file, Id of the signed element, digest
while read -r file id digest; do
  case "$digest" in
    sha1) sm="${dsig}rsa-sha1"; dm="${dsig}sha1" ;;
    *) sm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"; dm="http://www.w3.org/2001/04/xmlenc#sha256" ;;
  esac
  template="<Signature xmlns=\"$dsig\"><SignedInfo><CanonicalizationMethod Algorithm=\"$c14n\"/><SignatureMethod Algorithm=\"$sm\"/><Reference URI=\"#$id\"><Transforms><Transform Algorithm=\"${dsig}enveloped-signature\"/><Transform Algorithm=\"$c14n\"/></Transforms><DigestMethod Algorithm=\"$dm\"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>"
  name="${file%.xml}-$digest"
  LC_ALL=C sed "s|<Signature/>|$template|" "$corpus/$file" >"$out/$name.template"
  xmlsec1 --sign --privkey-pem "$certs/cnpj.key,$certs/cnpj.pem" \
    --id-attr:Id "$nfe:infNFe" --id-attr:Id "$nfe:infEvento" \
    --id-attr:Id http://www.portalfiscal.inf.br/cte:infCte --id-attr:Id http://www.abrasf.org.br/nfse.xsd:LoteRps \
    --output "$out/$name.xml" "$out/$name.template"
  rm "$out/$name.template"
  LC_ALL=C sed "0,/EMPRESA/s//FMPRESA/" "$out/$name.xml" >"$out/$name.tampered.xml"
done <<LIST
nfe-declaracao-indentada.xml NFe35240111222333000181550010000001231000001238 sha256
nfe-iso-8859-1.xml NFe35240111222333000181550010000001271000001270 sha1
nfse-lote.xml Lote20240001 sha256
evento.xml ID1101113524011122233300018155001000000123100000123801 sha1
nfe-cdata-comentarios.xml NFe35240111222333000181550010000001261000001264 sha256
cte.xml CTe35240111222333000181570010000000011000000015 sha256
LIST
echo "sign-with-xmlsec1: $(ls "$out" | grep -vc tampered) documents signed in $out"
