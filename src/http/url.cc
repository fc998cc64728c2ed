#include "http/url.h"

#include <cctype>

namespace {

bool StartsWithFolded(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool IsUrl(const std::string& text) { return StartsWithFolded(text, "http://") || StartsWithFolded(text, "https://"); }

std::string ShownUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "<URL>";
  const size_t authority = scheme_end + 3;
  // The authority ends at the first '/', '?' or '#'; a user and password end at its last '@'.
  const size_t authority_end = url.find_first_of("/?#", authority);
  const size_t at = url.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end - 1);
  std::string shown = url;
  if (at != std::string::npos && at >= authority) shown.erase(authority, at + 1 - authority);
  // Control characters would let a URL pass for other output.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

std::string UrlBelow(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}
