// The text of a caught failure: the system's error kinds, other exceptions by their type name,
// anything else thrown.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "karvo/core/errors.hpp"
#include "karvo/core/tracetext.hpp"

namespace karvo::core {
namespace {

std::string text_of(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return error_text();
  }
  return "nothing thrown";
}

TEST(TraceText, KindAndMessage) {
  const struct {
    std::function<void()> thrower;
    const char* text;
  } cases[] = {
      {[] { throw KeyError("precision"); }, "KeyError: precision"},
      {[] { throw ValueError("a\nb"); }, "ValueError: a\nb"},
      {[] { throw std::runtime_error("disk full"); }, "std::runtime_error: disk full"},
      {[] { throw 7; }, "unknown exception"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.thrower), c.text);
  EXPECT_EQ(error_text(nullptr), "");
}

}  // namespace
}  // namespace karvo::core
