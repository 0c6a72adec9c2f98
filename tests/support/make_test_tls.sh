#!/usr/bin/env bash
# Makes the certificates of tests/support/test_tls.h (valid from 2000 to 2126, so that no
# machine's clock finds them not yet or no longer valid) in a temporary folder and prints
# them; paste them into the header. Needs the openssl program.
set -euo pipefail
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch index.txt
cat >ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[loopback]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
[elsewhere]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.test
CNF
echo 01 >serial
dates=(-startdate 20000101000000Z -enddate 21260101000000Z)
openssl ecparam -name prime256v1 -genkey -noout -out ca.key
openssl ecparam -name prime256v1 -genkey -noout -out server.key
openssl req -new -key ca.key -subj "/CN=Quorvane test authority" -out ca.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile ca.key -in ca.csr -extensions authority "${dates[@]}" \
  -notext -out ca.crt 2>/dev/null
for name in loopback elsewhere; do
  openssl req -new -key server.key -subj "/CN=$name" -out "$name.csr"
  openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in "$name.csr" -extensions "$name" \
    "${dates[@]}" -notext -out "$name.crt" 2>/dev/null
done
# Self-signed with the server's own key, for 127.0.0.1 too.
openssl req -new -key server.key -subj "/CN=Quorvane self-signed" -out self.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile server.key -in self.csr -extensions loopback "${dates[@]}" \
  -notext -out self.crt 2>/dev/null
for file in ca.crt loopback.crt elsewhere.crt self.crt server.key; do
  echo "== $file"
  cat "$file"
done
