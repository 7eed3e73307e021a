// The archive made while its file is written: byte for byte what zip_file makes of the finished
// file, also for the forms it hands over to zip_file; an unfinished archive leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "karvo/utils/misckit.hpp"
#include "karvo/utils/zipwriter.hpp"
#include "support/tempdir.hpp"

namespace karvo::utils {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Survey lines: a moment's numbers, then one mark per sensor, shaded in runs.
std::string survey_text(int moments, int sensors) {
  std::mt19937 random(7);
  std::string text = "# roof of sensors\n";
  for (int m = 0; m < moments; ++m) {
    text += std::to_string(m % 12 + 1) + " 21 " + std::to_string(m % 24) + ".500 800 100 12.50 3.25 7.75 ";
    const int edge = static_cast<int>(random() % static_cast<unsigned>(sensors));
    for (int s = 0; s < sensors; ++s) text += s < edge ? "1 " : "0 ";
    text += '\n';
  }
  return text;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 random(3);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Whether a temporary file (NAME.<process>-<count>.tmp) is left in the folder.
bool has_temporary(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".tmp") return true;
  return false;
}

TEST(ZipWriter, MakesWhatZipFileMakesOfTheFinishedFile) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
    std::size_t piece;
  } cases[] = {
      {"roof_sunexposure.txt", "a few words\n", 1},
      {"roof_sunexposure.txt", survey_text(1500, 900), 65521},  // several deflate blocks
      {"empty.txt", "", 1},                                     // handed over to zip_file
      {"noise.bin", random_bytes(20000), 4096},                 // deflate does not shrink it
      {"façade_sunexposure.txt", "marks\n", 3},                 // a name that is not ASCII
  };
  for (const auto& c : cases) {
    const std::filesystem::path source = dir / c.name;
    write_file(source, c.content);
    zip_file(source.string(), (dir / "expected.zip").string());
    {
      ZipWriter writer((dir / "made.zip").string(), c.name);
      for (std::size_t at = 0; at < c.content.size(); at += c.piece)
        writer.add(std::string_view(c.content).substr(at, c.piece));
      writer.finish(source.string());
    }
    EXPECT_EQ(read_file(dir / "made.zip"), read_file(dir / "expected.zip")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "made.zip.part")) << c.name;
    EXPECT_FALSE(has_temporary(dir.path())) << c.name;
    std::filesystem::remove(source);
    unzip_file((dir / "made.zip").string(), dir.str());
    EXPECT_EQ(read_file(source), c.content) << c.name;
  }
}

TEST(ZipWriter, AnUnfinishedArchiveLeavesTheOldOneAndNoPart) {
  TempDir dir;
  write_file(dir / "survey.zip", "the archive of an earlier run");
  {
    ZipWriter writer((dir / "survey.zip").string(), "survey.txt");
    writer.add(survey_text(10, 10));
  }
  EXPECT_EQ(read_file(dir / "survey.zip"), "the archive of an earlier run");
  EXPECT_FALSE(std::filesystem::exists(dir / "survey.zip.part"));
  EXPECT_FALSE(has_temporary(dir.path()));
  EXPECT_THROW(ZipWriter((dir / "no such folder" / "a.zip").string(), "a.txt"), core::OSError);
}

}  // namespace
}  // namespace karvo::utils
