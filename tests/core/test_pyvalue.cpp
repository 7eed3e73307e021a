#include <gtest/gtest.h>

#include "karvo/core/pyvalue.hpp"

namespace karvo::core {
namespace {

TEST(FloatRepr, ShortestForms) {
  EXPECT_EQ(float_repr(1.0), "1.0");
  EXPECT_EQ(float_repr(1e-05), "1e-05");
  EXPECT_EQ(float_repr(1e16), "1e+16");
}

}  // namespace
}  // namespace karvo::core
