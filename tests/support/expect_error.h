#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

// Runs `action` and expects it to raise an error whose most-derived type is exactly `type`
// and whose what() is exactly `message`.
template <typename Action>
void ExpectError(Action&& action, const std::type_info& type, const std::string& message) {
  try {
    action();
  } catch (const std::exception& error) {
    EXPECT_EQ(typeid(error), type) << "raised " << typeid(error).name() << ": " << error.what();
    EXPECT_EQ(error.what(), message);
    return;
  }
  ADD_FAILURE() << "nothing was raised";
}
