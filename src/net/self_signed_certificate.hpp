// A certificate made in memory for a loopback HTTPS listener; it is its own trust anchor.
#pragma once

#include <string>
#include <vector>

namespace plimo {

struct SelfSignedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// An ECDSA P-256 key and a certificate naming the given IP addresses and host names, valid from
// an hour ago for `days` days. Throws std::runtime_error when they cannot be made.
SelfSignedCertificate make_self_signed_certificate(const std::vector<std::string>& ip_addresses,
                                                   const std::vector<std::string>& dns_names, int days);

}  // namespace plimo
