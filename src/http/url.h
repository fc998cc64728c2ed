#pragma once

#include <string>

// A manifest or a store given as a URL rather than a path: it begins with http:// or
// https:// (the scheme in any case).
bool IsUrl(const std::string& text);

// `url` as every line of output shows it: without a user name or password, so that
// credentials given in a URL are sent but never printed. Text that does not parse as a URL
// is shown as "<URL>", never as given.
std::string ShownUrl(const std::string& url);

// `base` with `name` appended as its last path segments, one '/' between them.
std::string UrlBelow(const std::string& base, const std::string& name);
