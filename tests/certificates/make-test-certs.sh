#!/bin/sh
# Makes the test certificates in the folder given as the only argument, with
# Debian's openssl, dated from the moment it runs:
#
#   ca        the small issuing authority "AC Quarix Teste" (not for the store)
#   cnpj      "EMPRESA MODELO LTDA", CNPJ 11.222.333/0001-81 (other name 2.16.76.1.3.3)
#   cpf       "JOANA PEREIRA", CPF 529.982.247-25 (other name 2.16.76.1.3.1)
#   cnpjdv    "EMPRESA ERRADA LTDA", CNPJ with a wrong last check digit
#   semalt    "SEM NOMES ALTERNATIVOS", no subject alternative names
#   expirado  "CARLOS SOUZA", CPF 111.444.777-35, expired 40 days ago
#   renovado  "CARLOS SOUZA", the same CPF, valid now
#   vence10   "DANIELA LIMA", CPF 390.533.447-05, expires in 10 days
#   sanruim   "NOMES ILEGIVEIS", an alternative-name extension whose bytes are
#             not a well-formed list of names
#
# For each certificate NAME: NAME.cer (DER), NAME.pem, NAME.key (PEM),
# NAME.pvk (the private key blob CryptoAPI imports), NAME.serial (the serial
# number in upper-case hexadecimal). For signature checks: data.bin, its
# digests data.sha1.b64 and data.sha256.b64, and openssl's signatures of it
# NAME.sha1.b64 and NAME.sha256.b64 (all Base64 on one line).
set -eu

out="$1"
rm -rf "$out"
mkdir -p "$out/db"
cd "$out"
: > db/index.txt

day() { date -u -d "$1 days" +%Y%m%d%H%M%SZ; }

cat > ca.cnf <<'EOF'
[ ca ]
default_ca = qrx_ca
[ qrx_ca ]
dir = .
database = db/index.txt
new_certs_dir = db
serial = db/serial
default_md = sha256
policy = qrx_policy
unique_subject = no
copy_extensions = none
[ qrx_policy ]
commonName = supplied
organizationName = optional
countryName = optional
[ req ]
distinguished_name = qrx_dn
prompt = no
[ qrx_dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ cnpj_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.3;OCTETSTRING:11222333000181, otherName:2.16.76.1.3.2;OCTETSTRING:RESPONSAVEL
[ cpf_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = email:joana@example.com, otherName:2.16.76.1.3.1;OCTETSTRING:0101198052998224725000000000000000000000000000SSPSP
[ cnpjdv_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.3;OCTETSTRING:11222333000182
[ semalt_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
[ carlos_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.1;OCTETSTRING:1502197511144477735000000000000000000000000000SSPRJ
[ sanruim_ext ]
basicConstraints = CA:false
2.5.29.17 = DER:3010A00E0605604C010303A005040311
[ daniela_ext ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment
subjectAltName = otherName:2.16.76.1.3.1;OCTETSTRING:2003199039053344705000000000000000000000000000SSPMG
EOF

key() { openssl genrsa -out "$1.key" 2048 2>/dev/null; }

key ca
openssl req -new -x509 -config ca.cnf -extensions ca_ext -key ca.key -subj "/CN=AC Quarix Teste/O=Quarix Teste" \
  -days 3650 -set_serial 0x7001 -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.cer

# issue NAME "CN" EXTENSIONS SERIAL START_DAYS END_DAYS
issue() {
  key "$1"
  openssl req -new -config ca.cnf -key "$1.key" -subj "/CN=$2/O=Quarix Teste" -out "$1.csr"
  echo "$4" > db/serial
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -extensions "$3" -extfile ca.cnf \
    -startdate "$(day "$5")" -enddate "$(day "$6")" -notext -in "$1.csr" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.cer"
  openssl rsa -in "$1.key" -outform PVK -pvk-none -out "$1.pvk" 2>/dev/null
  openssl x509 -in "$1.pem" -noout -serial | sed 's/^serial=//' | tr -d '\n' > "$1.serial"
  rm -f "$1.csr"
}

issue cnpj "EMPRESA MODELO LTDA" cnpj_ext 1A01 -30 365
issue cpf "JOANA PEREIRA" cpf_ext 1A02 -30 365
issue cnpjdv "EMPRESA ERRADA LTDA" cnpjdv_ext 1A03 -30 365
issue semalt "SEM NOMES ALTERNATIVOS" semalt_ext 1A04 -30 365
issue expirado "CARLOS SOUZA" carlos_ext 1A05 -400 -40
issue renovado "CARLOS SOUZA" carlos_ext 1A06 -39 365
issue vence10 "DANIELA LIMA" daniela_ext 1A07 -300 10
issue sanruim "NOMES ILEGIVEIS" sanruim_ext 1A08 -30 365

b64() { base64 -w0; }
printf '<Documento Id="quarix">Conteúdo assinado: ação & reação</Documento>\n' > data.bin
openssl dgst -sha1 -binary data.bin | b64 > data.sha1.b64
openssl dgst -sha256 -binary data.bin | b64 > data.sha256.b64
for n in cnpj cpf cnpjdv semalt expirado renovado vence10 sanruim; do
  openssl dgst -sha1 -sign "$n.key" data.bin | b64 > "$n.sha1.b64"
  openssl dgst -sha256 -sign "$n.key" data.bin | b64 > "$n.sha256.b64"
done
rm -rf db
