// The category that the tool's system errors carry: its name and its texts, which the error
// line prints as they are.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "support/expect_error.h"
#include "support/platform_expectations.h"

namespace {

TEST(SystemErrorCategoryTest, NameAndTexts) {
  const std::error_category& category = SystemErrorCategory();
  EXPECT_STREQ(category.name(), "system");
  // A known code has the system's text, on one line: the error line adds its own line feed.
  for (const int code : {Codes.missing_file, Codes.missing_folder, Codes.access_denied}) {
    SCOPED_TRACE(code);
    const std::string text = category.message(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ');
  }
  EXPECT_EQ(category.message(Codes.unassigned), Codes.unassigned_text);
}

TEST(SystemErrorCategoryTest, RaisedErrorsCarryTheCodeAndExactlyItsText) {
  try {
    RaiseSystemError(Codes.missing_file);
    ADD_FAILURE() << "nothing was raised";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(Codes.missing_file, SystemErrorCategory()));
  }
  ExpectError([] { RaiseSystemError(Codes.missing_file); }, typeid(std::system_error),
              SystemErrorCategory().message(Codes.missing_file));
  ExpectError([] { RaiseSystemError(Codes.unassigned); }, typeid(std::system_error), Codes.unassigned_text);
}

}  // namespace
