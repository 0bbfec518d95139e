// Certificates trusted by the web context besides the system CAs (demo and test builds).
#pragma once

#include <string>
#include <vector>

#include "platform/linux/tls_allowances.hpp"

namespace plimo::linux_backend {

struct TrustOutcome {
  std::vector<std::string> hosts;  // every host name and address a certificate was allowed for
  std::string error;               // why the file could not be used; empty when it could
};

// WebKit takes exceptions per certificate and host rather than a CA bundle, so each certificate
// of the PEM file is allowed for each DNS name and IP address in its subject alternative names.
// The file therefore has to hold the server certificates themselves, not only their CA.
TrustOutcome trust_certificates_in(TlsAllowances& allowances, const std::string& pem_file);

}  // namespace plimo::linux_backend
