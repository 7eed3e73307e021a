// The check of a GIF texture's structure: whole pictures pass, and an empty, foreign, cut or
// malformed one is named by its fault.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "huemap_fixture.hpp"
#include "support/pictures.hpp"

namespace karvo::genimages {
namespace {

std::string fault_of(const std::string& bytes) {
  std::istringstream in(bytes);
  return gif_fault(in);
}

// The bytes in hexadecimal, for failures.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15], ' '};
  return out;
}

// whole_gif() with its bytes from `at` on replaced by `tail`.
std::string changed(std::size_t at, const std::string& tail) { return testing::whole_gif().substr(0, at) + tail; }

TEST(GifCheck, WholePicturesPass) {
  const std::string gif = testing::whole_gif();
  const std::string image = gif.substr(19);  // from the image descriptor on
  const std::string cases[] = {
      gif,
      "GIF87a" + gif.substr(6),
      // A graphic control extension before the image.
      gif.substr(0, 19) + std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8) + image,
      // No global table; a local one of two colours.
      std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) + std::string("\x2C\0\0\0\0\x01\0\x01\0\x80", 10) +
          std::string(6, '\x7F') + gif.substr(29),
      // Bytes after the trailer are not read.
      gif + "after",
  };
  for (const std::string& bytes : cases) EXPECT_EQ(fault_of(bytes), "") << hex(bytes);

  // A picture of the raster library.
  testing::TempDir dir;
  testing::write_plain_picture(dir / "plain.gif", 37, 5, {200, 10, 10});
  EXPECT_EQ(fault_of(testing::read_file(dir / "plain.gif")), "");
}

TEST(GifCheck, FaultsAreNamed) {
  struct Case {
    std::string bytes, fault;
  };
  const std::string gif = testing::whole_gif();
  const std::vector<Case> cases = {
      {"", "it is empty"},
      {"GIF8", "it ends in its header"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + gif.substr(6), "it does not begin with a GIF header"},
      {"GIF89a\x01", "it ends in its logical screen descriptor"},
      {changed(10, std::string("\x87\0\0", 3) + std::string(100, '\0')), "it ends in its global colour table"},
      {changed(19, ";"), "it holds no image"},
      {changed(19, std::string(1, '\0')), "it holds the byte 0 where a block should begin"},
      {changed(19, std::string("\x21\xF9\x04\0\0", 5)), "it ends in an extension block"},
      {changed(24, std::string("\0\0", 2)) + gif.substr(26), "its image 1 has no pixels"},
      {changed(29, std::string(1, '\0')) + gif.substr(30), "its image 1 has the LZW code size 0"},
      {changed(29, std::string("\x02\x00;", 3)), "its image 1 has no data"},
      {changed(19, std::string("\x2C\0\0", 3)), "its image 1 ends in its descriptor"},
      {changed(30, std::string("\x09\x44", 2)), "its image 1 ends in its data"},
      {gif.substr(0, gif.size() - 1), "it ends before its trailer"},
      {gif.substr(0, gif.size() - 1) + gif.substr(19, 12), "its image 2 ends in its data"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.bytes), c.fault) << hex(c.bytes);
  // Cut after any byte short of the trailer.
  for (std::size_t size = 0; size < gif.size(); ++size) EXPECT_NE(fault_of(gif.substr(0, size)), "") << size;
}

}  // namespace
}  // namespace karvo::genimages
