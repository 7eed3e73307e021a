// Picture files by their names taken literally: letters that the raster library reads as a
// pattern (`%d`, `%%`, `%03d`, `[0]`, `png:`, `*`, `?`, `~`, `@`) reach no other file, in a
// file name or in a folder name, by a relative name or an absolute one; the format follows the
// extension on writing and the content on reading; a failed write leaves the earlier file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/picture_file.hpp"
#include "support/pictures.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::picture_pixels;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_plain_picture;

// Each name, and the files that the library's reading of it as a pattern would reach.
const struct {
  const char* name;
  std::vector<const char*> reached;
} ODD_NAMES[] = {
    {"100%d.png", {"1000.png", "1001.png"}},
    {"%%.png", {"%.png"}},
    {"n%03d.png", {"n000.png"}},
    {"s[0].png", {"s.png"}},
    {"png:s.png", {"s.png"}},
    {"gif:s.png", {"s.png"}},
    {"*.png", {"s.png"}},
    {"?.png", {"s.png"}},
    {"~s.png", {"s.png"}},
    {"@s.png", {"s.png"}},
    {"a:b.png", {"b.png"}},
};

std::array<int, 3> colour_of(std::size_t k) {
  return {static_cast<int>(20 * k % 256), static_cast<int>(255 - 20 * k % 256), 7};
}

// Writes every odd name into `folder` (by `base`/<name>), beside the files it could reach, and
// checks that each holds its own picture and that the others are untouched.
void expect_literal_names(const fs::path& folder, const fs::path& base) {
  std::vector<std::string> expected;
  for (const auto& c : ODD_NAMES)
    for (const char* reached : c.reached) {
      write_file(folder / reached, std::string("not a picture: ") + reached);
      expected.push_back(reached);
    }
  for (std::size_t k = 0; k < std::size(ODD_NAMES); ++k) {
    write_plain_picture(base / ODD_NAMES[k].name, 3, 2, colour_of(k));
    expected.push_back(ODD_NAMES[k].name);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(names_in(folder), expected) << folder;
  for (std::size_t k = 0; k < std::size(ODD_NAMES); ++k) {
    const testing::Pixels pixels = picture_pixels(base / ODD_NAMES[k].name);
    const auto [r, g, b] = colour_of(k);
    const std::vector<std::uint8_t> one = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                           static_cast<std::uint8_t>(b)};
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 6; ++i) all.insert(all.end(), one.begin(), one.end());
    EXPECT_EQ(pixels, (testing::Pixels{3, 2, all})) << ODD_NAMES[k].name;
    for (const char* reached : ODD_NAMES[k].reached)
      EXPECT_EQ(read_file(folder / reached), std::string("not a picture: ") + reached) << ODD_NAMES[k].name;
  }
}

TEST(PictureFile, NamesAreTakenLiterally) {
  TempDir dir;
  {
    SCOPED_TRACE("absolute names in a folder of odd letters");
    const fs::path folder = dir / "run 100%d [0] png: ~ @ * ?";
    fs::create_directories(folder);
    expect_literal_names(folder, folder);
  }
  {
    // Prefixes, "~" and "@" count at the start of a name only.
    SCOPED_TRACE("names relative to the current folder");
    const fs::path folder = dir / "relative";
    fs::create_directories(folder);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    expect_literal_names(folder, "");
    fs::current_path(before);
  }
}

TEST(PictureFile, TheExtensionChoosesTheFormatOnWriting) {
  TempDir dir;
  const struct {
    const char* name;
    const char* format;
    std::string signature;
  } cases[] = {
      {"a.png", "PNG", "\x89PNG"},      {"a.PNG", "PNG", "\x89PNG"},
      {"a.jpg", "JPG", "\xFF\xD8\xFF"}, {"a.JPeG", "JPEG", "\xFF\xD8\xFF"},
      {"a.gif", "GIF", "GIF8"},         {"a.tif", "TIF", std::string("II*\0", 4)},
      {"a.bmp", "BMP", "BM"},           {"a.webp", "WEBP", "RIFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_format(dir / c.name), c.format) << c.name;
    write_plain_picture(dir / c.name, 4, 3, {10, 200, 30});
    EXPECT_EQ(read_file(dir / c.name).substr(0, c.signature.size()), c.signature) << c.name;
    EXPECT_EQ(picture_pixels(dir / c.name).width, 4u) << c.name;
  }
  for (const char* name :
       {"a", "a.", "a.png[0]", "a.p g", "a.png:", ".png", "a.print", "a.show", "a.msl", "a.svg", "a.html"})
    EXPECT_EQ(picture_format(name), "") << name;
}

TEST(PictureFile, AFailedWriteLeavesTheEarlierFile) {
  TempDir dir;
  write_file(dir / "old.xyz", "earlier");
  write_file(dir / "old", "earlier");
  fs::create_directories(dir / "legend.png");
  const struct {
    fs::path path;
    std::string message;
  } cases[] = {
      {dir / "legend.png", "cannot replace " + (dir / "legend.png").string() + ": Is a directory"},
      {dir / "old.xyz", "cannot write the picture '" + (dir / "old.xyz").string() + "': "},
      {dir / "old", "cannot write the picture '" + (dir / "old").string() +
                        "': its name has no extension of a picture format (.png, .jpg, .jpeg, .gif, .bmp, .tif, .tiff, "
                        ".webp or .tga)"},
      {dir / "old.print", "cannot write the picture '" + (dir / "old.print").string() + "': its name has no extension"},
      {dir / "missing" / "a.png", "cannot create " + (dir / "missing" / "a.png").string()},
  };
  for (const auto& c : cases) {
    start_picture_library();
    Magick::Image image(Magick::Geometry(2, 2), Magick::ColorRGB(1, 0, 0));
    std::string message;
    try {
      write_picture(image, c.path, FileRole::working);
    } catch (const OSError& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
  EXPECT_EQ(read_file(dir / "old.xyz"), "earlier");
  EXPECT_EQ(read_file(dir / "old"), "earlier");
  EXPECT_TRUE(fs::is_directory(dir / "legend.png"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"legend.png", "old", "old.xyz"})) << "no temporary left";
}

TEST(PictureFile, TheContentChoosesTheFormatOnReadingThenTheExtension) {
  TempDir dir;
  write_plain_picture(dir / "a.png", 5, 4, {1, 2, 3});
  fs::copy_file(dir / "a.png", dir / "png named.jpg");
  write_plain_picture(dir / "b.tga", 5, 4, {1, 2, 3});  // no signature of its own
  write_file(dir / "text.png", "no picture\n");
  // Formats the library would take from the content, some of which read or write other files.
  write_file(dir / "svg.png", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
  write_file(dir / "mvg.png", "push graphic-context\nviewbox 0 0 4 4\nimage over 0,0 0,0 'a.png'\n");
  write_file(dir / "msl.tga", "<?xml version=\"1.0\"?><image><read filename=\"a.png\"/></image>\n");
  fs::create_directories(dir / "folder.png");
  const testing::Pixels expected = picture_pixels(dir / "a.png");
  EXPECT_EQ(expected.width, 5u);
  EXPECT_EQ(picture_pixels(dir / "png named.jpg"), expected);
  EXPECT_EQ(picture_pixels(dir / "b.tga"), expected);

  const struct {
    const char* name;
    const char* cause;  // ends the message, or empty: the library's words
  } failures[] = {{"text.png", "it holds no PNG, JPEG, GIF, BMP, TIFF or WebP picture"},
                  {"svg.png", "it holds no PNG, JPEG, GIF, BMP, TIFF or WebP picture"},
                  {"mvg.png", "it holds no PNG, JPEG, GIF, BMP, TIFF or WebP picture"},
                  {"msl.tga", ""},
                  {"missing.png", "No such file or directory"},
                  {"folder.png", "Is a directory"}};
  for (const auto& f : failures) {
    std::string message;
    try {
      read_picture(dir / f.name);
    } catch (const OSError& e) {
      message = e.what();
    }
    const std::string start = "cannot read the picture '" + (dir / f.name).string() + "': ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(f.cause)) << message;
    EXPECT_GT(message.size(), start.size()) << message;
  }
}

}  // namespace
}  // namespace karvo::core
