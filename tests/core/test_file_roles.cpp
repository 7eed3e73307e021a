// What each file role costs when a file is put in place, seen through the durability hook: the
// flushes and renames in their order, for a replaced file, a child's output and a linked name;
// and the one flush per file system at the end of the work for the results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The hook's steps while it lives, each "<step> <path>".
class Steps {
 public:
  Steps() {
    durability_steps() = [this](std::string_view step, const fs::path& path) {
      lines.push_back(std::string(step) + " " + path.string());
    };
    flush_results();  // what earlier tests noted
    lines.clear();
  }
  ~Steps() { durability_steps() = nullptr; }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

// One role's flushes, the same whichever way the file is put in place.
TEST(FileRoles, EachRoleHasItsFlushes) {
  struct Case {
    FileRole role;
    const char* name;
    bool data, folder;
  };
  const Case cases[] = {
      {FileRole::result, "result", false, false},          {FileRole::record, "record", true, true},
      {FileRole::working, "working", false, false},        {FileRole::cache_entry, "cache entry", false, false},
      {FileRole::cache_index, "cache index", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "file.txt";
    const fs::path source = dir / "source.txt";
    write_file(source, "linked\n");
    const auto expected = [&](const fs::path& flushed) {
      Lines lines;
      if (c.data) lines.push_back("flush " + flushed.string());
      lines.push_back("rename " + target.string());
      if (c.folder) lines.push_back("flush folder " + dir.path().string());
      return lines;
    };
    Steps steps;

    replace_file(target, "whole\n", c.role);
    EXPECT_EQ(steps.take(), expected(target));
    EXPECT_EQ(read_file(target), "whole\n");

    {
      ChildOutput output(target, c.role);
      write_file(output.path(), "child\n");
      output.commit();
    }
    EXPECT_EQ(steps.take(), expected(target));
    EXPECT_EQ(read_file(target), "child\n");

    ASSERT_TRUE(link_in_place(source, target, c.role));
    EXPECT_EQ(steps.take(), expected(source));
    EXPECT_TRUE(fs::equivalent(source, target));

    // Only a result's folder waits for the flush of its file system.
    flush_results();
    EXPECT_EQ(steps.take(), c.role == FileRole::result ? Lines{"flush file system " + dir.path().string()} : Lines{});
  }
}

// The results' file systems are flushed once each, whatever the number of files and folders, the
// places given first; a place that does not exist is passed over, and what was flushed is
// forgotten.
TEST(FileRoles, ResultsAreFlushedOncePerFileSystem) {
  TempDir dir;
  Steps steps;
  fs::create_directories(dir / "tmp" / "textures");
  for (const char* name : {"a_report.txt", "b_report.txt", "textures/a.png", "textures/b.png"})
    replace_file(dir / "tmp" / name, "x", FileRole::result);
  EXPECT_EQ(steps.take().size(), 4u);  // the renames, no flush

  flush_results({dir / "missing", dir / "tmp"});
  EXPECT_EQ(steps.take(), Lines{"flush file system " + (dir / "tmp").string()});
  flush_results();
  EXPECT_EQ(steps.take(), Lines{});

  // A result on another file system: its own flush, by its folder.
  const fs::path shm = "/dev/shm";
  struct stat here {
  }, there{};
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "/dev/shm is no other file system here";
  struct Folder {
    fs::path path;
    ~Folder() { fs::remove_all(path); }
  } elsewhere{shm / ("karvo-file-roles-" + std::to_string(::getpid()))};
  fs::create_directories(elsewhere.path);
  replace_file(elsewhere.path / "composed.png", "x", FileRole::result);
  replace_file(dir / "tmp" / "legend.png", "x", FileRole::result);
  steps.take();
  flush_results({dir / "tmp"});
  EXPECT_EQ(steps.take(),
            (Lines{"flush file system " + (dir / "tmp").string(), "flush file system " + elsewhere.path.string()}));
}

}  // namespace
}  // namespace karvo::core
