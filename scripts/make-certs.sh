#!/usr/bin/env bash
# Makes a private CA and a server certificate for the local HTTPS servers of the demo and the
# end-to-end tests: DIR/ca.pem, DIR/server.pem, DIR/server-key.pem, and DIR/trust.pem (the CA
# followed by the server certificate), the file a demo or test build trusts besides the system CAs.
#
# Idempotent: a set that is complete, still valid for two weeks and consistent is left alone, so
# a build that already embeds or points at trust.pem keeps matching the server's certificate.
# The keys are throw-away secrets: keep DIR inside a build tree or another ignored folder.
set -euo pipefail

dir=${1:?usage: make-certs.sh DIR}
days=730

mkdir -p "$dir"
cd "$dir"

complete() {
  [ -s ca.pem ] && [ -s server.pem ] && [ -s server-key.pem ] && [ -s trust.pem ] || return 1
  openssl x509 -in server.pem -noout -checkend $((14 * 24 * 3600)) >/dev/null || return 1
  openssl x509 -in ca.pem -noout -checkend $((14 * 24 * 3600)) >/dev/null || return 1
  openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 || return 1
  # The key must belong to the certificate, and trust.pem must hold exactly this pair.
  [ "$(openssl x509 -in server.pem -noout -pubkey)" = "$(openssl pkey -in server-key.pem -pubout)" ] || return 1
  [ "$(cat ca.pem server.pem)" = "$(cat trust.pem)" ] || return 1
}

if complete; then
  exit 0
fi

work=$(mktemp -d "./.make-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ca-key.pem" 2>/dev/null
openssl req -new -x509 -key "$work/ca-key.pem" -out "$work/ca.pem" -days "$days" -sha256 \
  -subj "/O=Plimo development/CN=Plimo local test CA" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash"

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server-key.pem" 2>/dev/null
openssl req -new -key "$work/server-key.pem" -out "$work/server.csr" -subj "/CN=localhost"
cat >"$work/server.ext" <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -CAcreateserial -out "$work/server.pem" -days "$days" -sha256 -extfile "$work/server.ext" 2>/dev/null

cat "$work/ca.pem" "$work/server.pem" >"$work/trust.pem"
chmod 644 "$work/ca.pem" "$work/server.pem" "$work/trust.pem"
chmod 600 "$work/server-key.pem"
# The CA key is not kept: nothing ever signs with it again, a new set is made instead.
mv -f "$work/server-key.pem" server-key.pem
mv -f "$work/server.pem" server.pem
mv -f "$work/ca.pem" ca.pem
mv -f "$work/trust.pem" trust.pem
echo "certificates written to $(pwd)"
