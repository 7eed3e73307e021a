// The other forms of putting a file in place: the unsynced replacement, a header written over
// the start once the rest is known, and a new name for an existing file by a hard link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace karvo::core;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Unsynced, or synced without the folder, the replacement is still whole or nothing: another
// link of the old file keeps its bytes, and a file given up leaves the target as it was.
TEST(AtomicFileForms, UnsyncedReplacementIsWholeOrNothing) {
  for (const FileRole role : {FileRole::working, FileRole::cache_index}) {
    TempDir dir;
    const fs::path target = dir / "survey.txt";
    write_file(target, "old survey\n");
    fs::create_hard_link(target, dir / "entry");
    {
      AtomicFile file(target, role);
      file.write("new survey\n");
      file.commit();
    }
    EXPECT_EQ(read_file(target), "new survey\n");
    EXPECT_EQ(read_file(dir / "entry"), "old survey\n");
    {
      AtomicFile file(target, role);
      file.write("never in place\n");
    }
    EXPECT_EQ(read_file(target), "new survey\n");
    EXPECT_EQ(entries_in(dir.path()), 2u);  // the target and the other link, no temporary
  }
}

// A whole text written in place: created, or emptied first; a failure names the file and its kind.
TEST(AtomicFileForms, WriteFileWritesTheWholeText) {
  TempDir dir;
  const fs::path path = dir / "sky.cal";
  write_file(path, "a longer earlier content\n");
  karvo::core::write_file(path, std::string("x\0y\n", 4));
  EXPECT_EQ(read_file(path), std::string("x\0y\n", 4));
  karvo::core::write_file(path, "", "the sky file", LineEnds::platform);
  EXPECT_EQ(read_file(path), "");
  try {
    karvo::core::write_file(dir / "no folder" / "f", "x", "the sky file");
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot create the sky file " + (dir / "no folder" / "f").string() + ": No such file or directory");
  }
}

// A header written at the start after the body, through the stream and plain writes alike;
// bytes appended afterwards still go to the end.
TEST(AtomicFileForms, WriteAtReplacesBytesAndLeavesTheEndWhereItWas) {
  TempDir dir;
  const fs::path target = dir / "archive.zip";
  AtomicFile file(target, FileRole::working);
  file.write(std::string(4, '\0'));
  file.stream() << "body";
  file.write_at(0, "HEAD");
  file.write_at(6, "DY");
  file.write("+tail");
  file.commit();
  EXPECT_EQ(read_file(target), "HEADboDY+tail");
  EXPECT_THROW(file.write_at(0, "x"), OSError);
}

TEST(AtomicFileForms, LinkInPlaceGivesTheFileANewNameInOneStep) {
  TempDir dir;
  const fs::path source = dir / "shading.txt";
  const fs::path entry = dir / "cache" / "ab12";
  fs::create_directories(entry.parent_path());
  write_file(source, "answers\n");
  write_file(entry, "an older entry\n");
  for (const FileRole role : {FileRole::record, FileRole::cache_entry}) {
    ASSERT_TRUE(link_in_place(source, entry, role));
    EXPECT_TRUE(fs::equivalent(source, entry));
    EXPECT_EQ(read_file(entry), "answers\n");
    // Linked again over itself: still one file, no temporary left beside it.
    ASSERT_TRUE(link_in_place(source, entry, role));
    EXPECT_EQ(entries_in(entry.parent_path()), 1u);
    EXPECT_EQ(fs::hard_link_count(source), 2u);
  }
}

TEST(AtomicFileForms, LinkInPlaceLeavesWhatNoLinkCanStoreToTheCaller) {
  TempDir dir;
  const fs::path entry = dir / "entry";
  write_file(entry, "kept\n");
  // A pipe is no regular file: only a copy can store it.
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(link_in_place(pipe, entry, FileRole::record));
  fs::create_directories(dir / "folder_made");
  EXPECT_FALSE(link_in_place(dir / "folder_made", entry, FileRole::cache_entry));
  EXPECT_EQ(read_file(entry), "kept\n");
  // A missing source is an error naming it.
  try {
    link_in_place(dir / "missing", entry, FileRole::record);
    FAIL() << "no error for a missing source";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "missing").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(entry), "kept\n");
}

}  // namespace
