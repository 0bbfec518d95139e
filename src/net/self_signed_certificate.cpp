/*
 * Builds a key and a certificate signed with it in GnuTLS and returns both as PEM text, writing no
 * file. GnuTLS result codes pass through one check that turns a failure into an exception; the key
 * and certificate handles belong to owning types, so an exception part-way still frees them. Order
 * matters: names, public key and extensions are set before signing, because the signature covers
 * them, and the export follows it.
 */
#include "net/self_signed_certificate.hpp"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <string.h>

#include <ctime>
#include <stdexcept>

// GnuTLS rather than OpenSSL: the web engine's TLS backend has GnuTLS loaded and warmed in this
// process anyway, while OpenSSL's provider set-up for one key and one signature would touch some
// 4 MiB of its library at every start.
namespace plimo {
namespace {

void check(int code, const char* what) {
  if (code < 0) throw std::runtime_error(std::string("certificate: ") + what + ": " + gnutls_strerror(code));
}

// Sole owner of its handle: a copy would free the same key twice.
struct PrivateKey {
  PrivateKey() { check(gnutls_x509_privkey_init(&key), "key"); }
  ~PrivateKey() { gnutls_x509_privkey_deinit(key); }
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  gnutls_x509_privkey_t key = nullptr;
};

struct Certificate {
  Certificate() { check(gnutls_x509_crt_init(&crt), "new"); }
  ~Certificate() { gnutls_x509_crt_deinit(crt); }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  gnutls_x509_crt_t crt = nullptr;
};

// Takes the bytes out of a datum GnuTLS allocated; `secret` ones are wiped before release.
std::string take(gnutls_datum_t& datum, bool secret) {
  std::string text(reinterpret_cast<const char*>(datum.data), datum.size);
  // A plain memset just before the release could be optimized away; explicit_bzero is not.
  if (secret) explicit_bzero(datum.data, datum.size);
  gnutls_free(datum.data);
  return text;
}

void add_ip_address(gnutls_x509_crt_t crt, const std::string& ip) {
  unsigned char bytes[16];
  unsigned size = 0;
  if (inet_pton(AF_INET, ip.c_str(), bytes) == 1) size = 4;
  else if (inet_pton(AF_INET6, ip.c_str(), bytes) == 1) size = 16;
  else throw std::runtime_error("certificate: not an IP address: " + ip);
  check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, bytes, size, GNUTLS_FSAN_APPEND),
        "subject alternative name");
}

}  // namespace

SelfSignedCertificate make_self_signed_certificate(const std::vector<std::string>& ip_addresses,
                                                   const std::vector<std::string>& dns_names, int days) {
  PrivateKey key;
  check(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key");
  Certificate cert;
  check(gnutls_x509_crt_set_version(cert.crt, 3), "version");
  unsigned char serial[16];
  check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "serial");
  // Positive, and with no leading zero byte that a strict DER reader would refuse.
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);
  check(gnutls_x509_crt_set_serial(cert.crt, serial, sizeof serial), "serial");
  const std::time_t now = std::time(nullptr);
  // Starting an hour back lets a peer whose clock runs slightly behind accept the certificate at
  // once.
  check(gnutls_x509_crt_set_activation_time(cert.crt, now - 3600), "validity");
  check(gnutls_x509_crt_set_expiration_time(cert.crt, now + 60L * 60 * 24 * days), "validity");
  // At least one name is required: with both lists empty, at(0) throws.
  const std::string common_name = ip_addresses.empty() ? dns_names.at(0) : ip_addresses.at(0);
  check(gnutls_x509_crt_set_dn_by_oid(cert.crt, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                      static_cast<unsigned>(common_name.size())),
        "subject");
  // Must precede the key identifier below, which is computed from this public key.
  check(gnutls_x509_crt_set_key(cert.crt, key.key), "public key");

  for (const auto& ip : ip_addresses) add_ip_address(cert.crt, ip);
  for (const auto& dns : dns_names)
    check(gnutls_x509_crt_set_subject_alt_name(cert.crt, GNUTLS_SAN_DNSNAME, dns.data(),
                                               static_cast<unsigned>(dns.size()), GNUTLS_FSAN_APPEND),
          "subject alternative name");
  // Its own trust anchor: a CA that signs nothing else.
  check(gnutls_x509_crt_set_basic_constraints(cert.crt, 1, 0), "basic constraints");
  // The server's ECDSA handshake needs the signature usage; signing itself as its own issuer needs
  // the certificate-signing one.
  check(gnutls_x509_crt_set_key_usage(cert.crt, GNUTLS_KEY_DIGITAL_SIGNATURE | GNUTLS_KEY_KEY_CERT_SIGN),
        "key usage");
  check(gnutls_x509_crt_set_key_purpose_oid(cert.crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "extended key usage");
  unsigned char key_id[64];
  // Goes in as the buffer's capacity and comes back as the identifier's actual length.
  size_t key_id_size = sizeof key_id;
  check(gnutls_x509_crt_get_key_id(cert.crt, 0, key_id, &key_id_size), "key identifier");
  check(gnutls_x509_crt_set_subject_key_id(cert.crt, key_id, key_id_size), "key identifier");
  // The certificate is passed as its own issuer, so issuer and subject match. Fields changed after
  // this would not be covered by the signature.
  check(gnutls_x509_crt_sign2(cert.crt, cert.crt, key.key, GNUTLS_DIG_SHA256, 0), "sign");

  gnutls_datum_t cert_pem{};
  check(gnutls_x509_crt_export2(cert.crt, GNUTLS_X509_FMT_PEM, &cert_pem), "PEM");
  SelfSignedCertificate made;
  made.certificate_pem = take(cert_pem, false);
  gnutls_datum_t key_pem{};
  // No password and the plain flag give an unencrypted key, so GnuTLS's copy is wiped when taken.
  check(gnutls_x509_privkey_export2_pkcs8(key.key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &key_pem),
        "PEM");
  made.private_key_pem = take(key_pem, true);
  return made;
}

}  // namespace plimo
