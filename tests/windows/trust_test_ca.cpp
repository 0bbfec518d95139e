// Adds the certificates of a PEM file to the current user's Root store, or takes them out again:
// how the Windows suites make WinHTTP trust their test servers, the way a user's system would
// trust a real CA. (Windows itself asks the user to confirm an addition; Wine does not.)
//
//   trust-test-ca add|remove <file.pem>
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Each certificate of the PEM text, DER-encoded.
std::vector<std::vector<BYTE>> certificates(const std::string& pem) {
  std::vector<std::vector<BYTE>> out;
  for (std::size_t begin = pem.find(kBegin); begin != std::string::npos; begin = pem.find(kBegin, begin + 1)) {
    const std::size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(begin, end + kEnd.size() - begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr))
      out.push_back(std::move(der));
  }
  return out;
}

bool remove_from(HCERTSTORE store, const std::vector<BYTE>& der) {
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (wanted == nullptr) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
  CertFreeCertificateContext(wanted);
  // Deleting frees the context it is given; a certificate already gone is no failure.
  return found == nullptr || CertDeleteCertificateFromStore(found);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  if (verb != "add" && verb != "remove") {
    std::cerr << "usage: trust-test-ca add|remove <file.pem>\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const auto found = certificates({std::istreambuf_iterator<char>(in), {}});
  if (found.empty()) {
    std::cerr << "trust-test-ca: no certificate in " << argv[2] << "\n";
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::cerr << "trust-test-ca: cannot open the user's Root store (" << GetLastError() << ")\n";
    return 1;
  }
  int status = 0;
  for (const auto& der : found) {
    const bool done = verb == "add" ? CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                                       static_cast<DWORD>(der.size()),
                                                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
                                    : remove_from(store, der);
    if (!done) {
      std::cerr << "trust-test-ca: " << verb << " failed (" << GetLastError() << ")\n";
      status = 1;
    }
  }
  CertCloseStore(store, 0);
  return status;
}
