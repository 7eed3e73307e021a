/*
 * Checks that create_unique_file makes a new, empty, owner-only file at each call, and that its
 * error names the folder when the file cannot be made there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "karvo/core/errors.hpp"
#include "karvo/core/unique_file.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(UniqueFile, NewEmptyFilesWithThePrefixAndSuffix) {
  TempDir dir;
  std::set<fs::path> made;
  for (int i = 0; i < 200; ++i) {
    fs::path path = create_unique_file(dir.path(), "pc0", ".cal");
    EXPECT_EQ(path.parent_path(), dir.path());
    const std::string name = path.filename().string();
    EXPECT_TRUE(name.starts_with("pc0") && name.ends_with(".cal")) << name;
    // Eight varying characters stand between the prefix of 3 and the suffix of 4, 15 in all.
    EXPECT_EQ(name.size(), 3u + 8u + 4u) << name;
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_TRUE(made.insert(path).second) << name;
  }
  struct stat info;
  ASSERT_EQ(::stat(made.begin()->c_str(), &info), 0);
  // The mask drops the file type and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UniqueFile, AFolderThatCannotHoldItIsNamed) {
  TempDir dir;
  // One folder does not exist, the other is a regular file.
  for (const fs::path& folder : {dir / "missing", dir / "file"}) {
    if (folder.filename() == "file") testing::write_file(folder, "x");
    try {
      create_unique_file(folder, "scol", ".hdr");
      ADD_FAILURE() << "no error for " << folder;
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find("'" + folder.string() + "'"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace karvo::core
