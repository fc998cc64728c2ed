#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/native_text.h"
#include "support/native_names.h"

namespace {

TEST(Utf8Test, ValidityFollowsTheStandard) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},                  // é
      {"\xe2\x82\xac", true},              // €
      {"\xf0\x9f\x98\x80", true},          // an emoji
      {"\xf4\x8f\xbf\xbf", true},          // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xff", false},
      {"\xc3", false},                      // cut short
      {"\xc3(", false},                     // no continuation
      {"\x80", false},                      // a continuation alone
      {"\xc0\xae", false},                  // overlong '.'
      {"\xe0\x80\xaf", false},              // overlong '/'
      {"\xed\xa0\x80", false},              // a surrogate
      {"\xf4\x90\x80\x80", false},          // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    SCOPED_TRACE(HexText(bytes));
    EXPECT_EQ(IsValidUtf8(bytes), valid);
  }
}

TEST(Utf8Test, HexTextIsLowerCaseTwoDigitsABytes) { EXPECT_EQ(HexText("\x6c\x6f\x67\xff\x0a"), "6c6f67ff0a"); }

TEST(NativeTextTest, PathsComeBackFromBytesUnchanged) {
  // Names that no conversion through UTF-8 keeps on this platform: lone surrogates on Windows.
  for (const NativePath& name : UnconvertibleNames()) {
    SCOPED_TRACE(Printable(name));
    EXPECT_EQ(NativeFromBytes(BytesFromNative(name)), name);
  }
  EXPECT_EQ(BytesFromNative(NativeFromBytes("caf\xc3\xa9/\xf0\x9f\x98\x80")), "caf\xc3\xa9/\xf0\x9f\x98\x80");
}

}  // namespace
