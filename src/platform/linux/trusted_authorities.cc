#include "platform/trusted_authorities.h"

std::string TrustedAuthoritiesPem(const std::string&) { return {}; }
