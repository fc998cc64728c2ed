// URLs as output shows them, rates as --limit-rate takes them, and the waits between tries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http/http_options.h"
#include "http/url.h"

namespace {

TEST(ShownUrlTest, CredentialsNeverShowAndNothingElseChanges) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@cdn.example/depot/store", "https://cdn.example/depot/store"},
      {"http://secret@127.0.0.1:8080/store", "http://127.0.0.1:8080/store"},
      {"http://a:b@c@host/x", "http://host/x"},  // the last '@' of the authority ends the credentials
      {"https://host/files/@home/store", "https://host/files/@home/store"},  // an '@' in the path stays
      {"https://host?q=a@b", "https://host?q=a@b"},
      {"HTTPS://u:p@host", "HTTPS://host"},
      {"http://host/a\nb", "http://host/a?b"},  // a control character cannot pass for another line
      {"not a url", "<URL>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownUrl(c.url), c.shown) << c.url;
  EXPECT_TRUE(IsUrl("HtTpS://host/x"));
  EXPECT_TRUE(IsUrl("http://host"));
  EXPECT_FALSE(IsUrl("ftp://host/x"));
  EXPECT_FALSE(IsUrl("http:/host"));
  EXPECT_FALSE(IsUrl("store/http://x"));
  EXPECT_EQ(UrlBelow("http://h/store", "ab/abcd"), "http://h/store/ab/abcd");
  EXPECT_EQ(UrlBelow("http://h/store/", "ab/abcd"), "http://h/store/ab/abcd");
}

TEST(ParseRateTest, BytesWithBinarySuffixes) {
  EXPECT_EQ(ParseRate("1"), 1u);
  EXPECT_EQ(ParseRate("512"), 512u);
  EXPECT_EQ(ParseRate("64K"), 64u << 10);
  EXPECT_EQ(ParseRate("3m"), 3u << 20);
  EXPECT_EQ(ParseRate("2G"), uint64_t{2} << 30);
  for (const char* bad : {"", "K", "1.5M", "10KB", "-1", "1 K", "99999999999999999999", "17179869184G"})
    EXPECT_THROW(ParseRate(bad), std::invalid_argument) << bad;
}

TEST(RetryWaitTest, DoublesFromAQuarterSecondUpTo30WithJitterOrAsTheServerSays) {
  for (int round = 0; round < 50; ++round) {
    EXPECT_GE(RetryWait(0, -1), 0.25 * 0.75);
    EXPECT_LE(RetryWait(0, -1), 0.25 * 1.25);
    EXPECT_GE(RetryWait(3, -1), 2.0 * 0.75);
    EXPECT_LE(RetryWait(3, -1), 2.0 * 1.25);
    EXPECT_LE(RetryWait(20, -1), 30 * 1.25);
    EXPECT_GE(RetryWait(20, -1), 30 * 0.75);
    EXPECT_GE(RetryWait(0, 7), 7 * 0.75);
    EXPECT_LE(RetryWait(0, 7), 7 * 1.25);
    EXPECT_LE(RetryWait(0, 3600), 60 * 1.25);
  }
}

}  // namespace
