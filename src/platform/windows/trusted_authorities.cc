#include "platform/trusted_authorities.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/file_handle.h"
#include "platform/native_text.h"
#include "platform/system_error.h"

namespace {

// A --ca-file larger than this is no bundle of certificates.
constexpr uint64_t MaxBundleSize = uint64_t{64} << 20;

// The system's ROOT store, closed when done.
struct RootStore {
  RootStore() : store(CertOpenSystemStoreW(0, L"ROOT")) {
    if (store == nullptr) RaiseLastSystemError();
  }
  RootStore(const RootStore&) = delete;
  RootStore& operator=(const RootStore&) = delete;
  ~RootStore() { CertCloseStore(store, 0); }
  HCERTSTORE store;
};

// `certificate` as PEM: base64 between the BEGIN and END CERTIFICATE lines.
void AppendPem(const CERT_CONTEXT& certificate, std::string& pem) {
  DWORD size = 0;
  if (!CryptBinaryToStringA(certificate.pbCertEncoded, certificate.cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                            &size))
    RaiseLastSystemError();
  std::vector<char> text(size);
  if (!CryptBinaryToStringA(certificate.pbCertEncoded, certificate.cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                            text.data(), &size))
    RaiseLastSystemError();
  pem.append(text.data(), size);
}

}  // namespace

std::string TrustedAuthoritiesPem(const std::string& ca_file) {
  std::string pem;
  {
    const RootStore roots;
    for (const CERT_CONTEXT* certificate = CertEnumCertificatesInStore(roots.store, nullptr); certificate != nullptr;
         certificate = CertEnumCertificatesInStore(roots.store, certificate))
      AppendPem(*certificate, pem);
  }
  if (ca_file.empty()) return pem;
  try {
    const FileHandle file(NativeFromBytes(ca_file).c_str());
    const uint64_t size = file.Size();
    if (size > MaxBundleSize) RaiseSystemError(ERROR_FILE_TOO_LARGE);
    const size_t start = pem.size();
    pem.resize(start + size);
    file.ReadExactlyAt(0, reinterpret_cast<uint8_t*>(pem.data() + start), static_cast<uint32_t>(size));
  } catch (const std::system_error& error) {
    RaiseSystemError(error.code().value(), ca_file);
  }
  pem += '\n';
  return pem;
}
