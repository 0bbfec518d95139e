/*
 * Passes each certificate and host pair to the web context and keeps it for replay.
 */
#include "platform/linux/tls_allowances.hpp"

namespace plimo::linux_backend {

void TlsAllowances::allow(GTlsCertificate* certificate, std::string host) {
  webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
  // Takes its own reference, so the caller may release the certificate afterwards.
  allowed_.emplace_back(GObjectPtr<GTlsCertificate>(G_TLS_CERTIFICATE(g_object_ref(certificate))), std::move(host));
}

void TlsAllowances::allow_again() const {
  for (const auto& [certificate, host] : allowed_)
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate.get(), host.c_str());
}

}  // namespace plimo::linux_backend
