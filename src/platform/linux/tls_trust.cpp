/*
 * Reads a PEM file and allows each certificate in it for the names and addresses it carries,
 * reporting those hosts or the reason the file was unusable. The allowances go through
 * TlsAllowances, which keeps them for later replay. A certificate without such names adds no host
 * and sets no error.
 */
#include "platform/linux/tls_trust.hpp"

#include "platform/linux/glib/glib_ptr.hpp"

namespace plimo::linux_backend {

TrustOutcome trust_certificates_in(TlsAllowances& allowances, const std::string& pem_file) {
  TrustOutcome outcome;
  GError* raw_error = nullptr;
  GList* certificates = g_tls_certificate_list_new_from_file(pem_file.c_str(), &raw_error);
  GErrorPtr error(raw_error);
  if (error) {
    outcome.error = error->message;
    return outcome;
  }
  if (certificates == nullptr) {
    outcome.error = "no certificate in the file";
    return outcome;
  }
  for (GList* item = certificates; item != nullptr; item = item->next) {
    auto* certificate = G_TLS_CERTIFICATE(item->data);
    auto allow = [&](std::string host) {
      // Copied into the report first, because the next line moves the string away.
      outcome.hosts.push_back(host);
      allowances.allow(certificate, std::move(host));
    };
    if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
      for (guint i = 0; i < names->len; ++i) {
        gsize size = 0;
        auto* data = static_cast<const char*>(
            g_bytes_get_data(static_cast<GBytes*>(g_ptr_array_index(names, i)), &size));
        // Built with its size, as the bytes need not end in a null.
        allow(std::string(data, size));
      }
      g_ptr_array_unref(names);
    }
    if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
      for (guint i = 0; i < addresses->len; ++i) {
        auto* address = static_cast<GInetAddress*>(g_ptr_array_index(addresses, i));
        GCharPtr text(g_inet_address_to_string(address));
        allow(text.get());
        // URLs write IPv6 hosts in brackets; cover whichever form the engine compares.
        if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6)
          allow("[" + std::string(text.get()) + "]");
      }
      g_ptr_array_unref(addresses);
    }
  }
  g_list_free_full(certificates, g_object_unref);
  return outcome;
}

}  // namespace plimo::linux_backend
