#!/usr/bin/env bash
# Makes a test CA, the message server's certificate (localhost, 127.0.0.1,
# ::1) and the transfer certificate, all RSA 2048, in the given folder.
# Keys are written 0600. Existing files are kept, so repeated runs are cheap.
# Usage: make-test-certs.sh OUTPUT_FOLDER [CA_NAME]
set -euo pipefail
out=${1:?usage: make-test-certs.sh OUTPUT_FOLDER [CA_NAME]}
ca_name=${2:-Quorvel Test CA}
mkdir -p "$out"
cd "$out"
umask 077

if [ -s ca-cert.pem ] && [ -s server-cert.pem ] && [ -s transfer-cert.pem ]; then
  exit 0
fi

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout ca-key.pem -out ca-cert.pem -subj "/CN=$ca_name" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

make_leaf() {
  local name=$1 subject=$2 san=$3
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$name-key.pem" -out "$name.csr" -subj "$subject" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n%s\nsubjectAltName=%s\n' \
    "extendedKeyUsage=serverAuth,clientAuth" "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca-cert.pem -CAkey ca-key.pem -CAcreateserial -days 3650 -sha256 \
    -extfile "$name.ext" -out "$name-cert.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

make_leaf server "/CN=localhost" "DNS:localhost,IP:127.0.0.1,IP:::1"
make_leaf transfer "/CN=quorvel-transfer" "DNS:quorvel-transfer"
rm -f ca-cert.srl
chmod 600 ./*-key.pem
chmod 644 ./*-cert.pem
