#include "text/shown_name.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace {

TEST(ShownNameTest, PlainNamesAsStoredEveryOtherQuotedWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"bin/tool", "bin/tool"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80/\xe2\x82\xac", "caf\xc3\xa9 \xf0\x9f\x98\x80/\xe2\x82\xac"},
      {"dir\\sub\\x41.txt", "dir\\sub\\x41.txt"},  // backslashes alone need no quotes
      {"say \"hi\"", "say \"hi\""},               // a quote inside, not first
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"\"", "\"\\\"\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {"a\\b\n", "\"a\\\\b\\n\""},  // once quoted, backslashes double
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"esc\x1b[2J\x7f", "\"esc\\x1b[2J\\x7f\""},
      {"log\xff\xc3(", "\"log\\xff\\xc3(\""},                    // stray and cut-short bytes
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                  // a surrogate is bytes
      {"c1\xc2\x80\xc2\x9f", "\"c1\\u{80}\\u{9f}\""},           // C1 controls
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                        // U+00A0 is no control
      {"bidi\xe2\x80\xaetxt.exe", "\"bidi\\u{202e}txt.exe\""},  // never shows as bidiexe.txt
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\"\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{2066}\\u{2069}\""},
      // Every other format character (category Cf), invisible: U+200B, U+200D, U+206A, U+FEFF,
      // U+00AD, U+0600, U+E0041 (a tag), U+1D173.
      {"a\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xaa\xef\xbb\xbf\xc2\xad\xd8\x80\xf3\xa0\x81\x81\xf0\x9d\x85\xb3",
       "\"a\\u{200b}\\u{200d}\\u{206a}\\u{feff}\\u{ad}\\u{600}\\u{e0041}\\u{1d173}\""},
      // Next to them but no format characters: U+2029, U+2065 (unassigned), U+2070, U+FFFC.
      {"\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xb0\xef\xbf\xbc", "\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xb0\xef\xbf\xbc"},
  };
  for (const auto& [bytes, shown] : cases) {
    SCOPED_TRACE(HexText(bytes));
    EXPECT_EQ(ShownName(bytes), shown);
    std::string text = "+ ";
    AppendShownName(bytes, text);
    EXPECT_EQ(text, "+ " + shown);
  }
}

}  // namespace
