// SHA-256 of bytes at once or fed in chunks, with their size, and the hexadecimal encoder.
#include <gtest/gtest.h>

#include <string>

#include "karvo/core/sha256.hpp"

namespace {

using namespace karvo::core;

// Each chunk size must end in the same digest and byte count as hashing the whole text in one
// call.
TEST(Sha256, ChunksGiveTheDigestAndSizeOfTheWhole) {
  const std::string abc_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(hex_text(sha256("abc")), abc_hex);
  const std::string text(100000, 'k');
  // 7 does not divide 100000, so its last piece has 5 bytes; 65536 leaves 34464. substr shortens
  // that last piece by itself.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    Sha256 sha;
    for (std::size_t at = 0; at < text.size(); at += chunk) sha.update(std::string_view(text).substr(at, chunk));
    EXPECT_EQ(sha.size(), text.size()) << chunk;
    EXPECT_EQ(sha.hex(), hex_text(sha256(text))) << chunk;
  }
  Sha256 none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, HexTextOfBytes) {
  EXPECT_EQ(hex_text(std::string_view("")), "");
  // The length 5 is needed: without it the string would end at the leading zero byte.
  EXPECT_EQ(hex_text(std::string("\x00\x0f\x10\xab\xff", 5)), "000f10abff");
}

}  // namespace
