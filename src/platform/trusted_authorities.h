#pragma once

#include <string>

// The certificate authorities that HTTPS connections are to trust, as one PEM bundle for
// libcurl (CURLOPT_CAINFO_BLOB), or empty where libcurl's own default serves.
//
// On Linux it is empty: libcurl trusts the system's bundle and folder of authorities, and a
// --ca-file is given to it as a file beside them. On Windows it is every certificate of the
// system's trusted root store, then the PEM file `ca_file` when one is given: libcurl then
// checks each server's chain itself, against both, rather than leaving the check to Schannel,
// which would trust only one of the two (and which does no check at all under Wine). Raises
// std::system_error when the store or `ca_file` cannot be read (naming `ca_file`).
std::string TrustedAuthoritiesPem(const std::string& ca_file);
