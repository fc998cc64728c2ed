/*
 * Turns option values into globs and tests stored names against them. ParseExcludePatterns moves a
 * trailing '/' into a flag, and IsExcluded tries the patterns in turn until GlobMatches accepts
 * one. GlobMatches tracks all reachable positions of the name at once, so it never backtracks.
 */
#include "builder/exclude_patterns.h"

#include <algorithm>
#include <stdexcept>

#include "text/utf8.h"

std::vector<ExcludePattern> ParseExcludePatterns(const std::vector<std::string>& texts) {
  std::vector<ExcludePattern> patterns;
  for (const std::string& text : texts) {
    if (text.empty() || text == "/" || text.front() == '/')
      throw std::invalid_argument("--exclude: a pattern matches stored names, which are not empty and do not start "
                                  "with '/': \"" + text + "\"");
    ExcludePattern pattern{text, false};
    if (pattern.glob.back() == '/') {
      pattern.glob.pop_back();
      pattern.folders_only = true;
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

bool GlobMatches(std::string_view glob, std::string_view name) {
  // The positions of `name` that the glob's part read so far can end at, advanced a part at
  // a time: O(pattern x name), whatever the stars.
  const size_t n = name.size();
  // at[i] is 1 when the glob read so far matches exactly the first i bytes of the name. For `a*`
  // on `abc`, `a` leaves only position 1, and `*` then spreads it to 1, 2 and 3.
  std::vector<char> at(n + 1, 0), next(n + 1, 0);
  at[0] = 1;
  for (size_t p = 0; p < glob.size();) {
    std::fill(next.begin(), next.end(), 0);
    const char c = glob[p];
    if (c == '*' && p + 1 < glob.size() && glob[p + 1] == '*') {
      const bool whole_folders = p + 2 < glob.size() && glob[p + 2] == '/' && (p == 0 || glob[p - 1] == '/');
      if (whole_folders) {
        // `**/`: nothing, or any run that ends in '/'.
        bool reached = false;
        // For `x/y/a.log` from position 0 this reaches 0, 2 and 4, the starts of the components.
        // `reached` is updated after its use, so a nonempty run begins before i.
        for (size_t i = 0; i <= n; ++i) {
          next[i] = at[i] || (i > 0 && reached && name[i - 1] == '/');
          reached = reached || at[i];
        }
        p += 3;
      } else {
        // Reading next[i - 1], just written in this same pass, is what lets the star take any
        // number of bytes.
        for (size_t i = 0; i <= n; ++i) next[i] = at[i] || (i > 0 && next[i - 1]);
        p += 2;
      }
    } else if (c == '*') {
      for (size_t i = 0; i <= n; ++i) next[i] = at[i] || (i > 0 && next[i - 1] && name[i - 1] != '/');
      p += 1;
    } else if (c == '?') {
      // A whole UTF-8 sequence counts as one character; where no length is found, one byte does.
      for (size_t i = 0; i < n; ++i) {
        if (!at[i] || name[i] == '/') continue;
        const size_t length = Utf8SequenceLength(name.substr(i));
        next[i + (length == 0 ? 1 : length)] = 1;
      }
      p += 1;
    } else {
      for (size_t i = 0; i < n; ++i) next[i + 1] = at[i] && name[i] == c;
      p += 1;
    }
    at.swap(next);
  }
  // The whole name must be used up: `a` does not match `ab`.
  return at[n] != 0;
}

bool IsExcluded(const std::vector<ExcludePattern>& patterns, std::string_view name, bool is_folder) {
  for (const ExcludePattern& pattern : patterns)
    if ((is_folder || !pattern.folders_only) && GlobMatches(pattern.glob, name)) return true;
  return false;
}
