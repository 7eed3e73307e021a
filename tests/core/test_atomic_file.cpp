// Replacing a file whole: the content lands, the permission bits stay, and every failure leaves
// the target as it was with no temporary beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no such file " + path.string());
  // The mask keeps the set-id, sticky and rwx bits and drops the file type, so a regular file
  // gives 0640 here and not 0100640.
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesTheContentAndKeepsThePermissionBits) {
  TempDir dir;
  const fs::path target = dir / "ctx.json";
  write_file(target, "old content, longer than the new one\n");
  ::chmod(target.c_str(), 0640);
  AtomicFile file(target, FileRole::record);
  // A rename cannot cross file systems, so the temporary has to lie in the target's own folder.
  EXPECT_EQ(file.temporary().parent_path(), dir.path());
  file.write("a");
  // The stream and the plain writes must share one order of bytes: "a", then "1 2.5", then the
  // newline.
  file.stream() << 1 << ' ' << 2.5;
  file.write("\n");
  EXPECT_EQ(read_file(target), "old content, longer than the new one\n");  // nothing shows before the commit
  file.commit();
  EXPECT_EQ(read_file(target), "a1 2.5\n");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ctx.json"});
}

TEST(AtomicFile, NewFileAndLargeContent) {
  TempDir dir;
  const fs::path target = dir / "entry";
  // A new file has no earlier mode to keep, so the umask decides: 0666 without 022 is 0644. The
  // mask belongs to the whole process and is put back for later tests.
  const mode_t mask = ::umask(022);
  const std::string big((1 << 17) + 3, 'x');  // larger than the write buffer
  replace_file(target, big, FileRole::record);
  ::umask(mask);
  EXPECT_EQ(read_file(target), big);
  EXPECT_EQ(mode_of(target), 0644u);
  replace_file(target, "", FileRole::record);
  EXPECT_EQ(read_file(target), "");
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  try {
    replace_file(dir / "absent" / "status", "x", FileRole::record);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "absent").string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A write that the file-size limit refuses (EFBIG) fails the commit.
TEST(AtomicFile, FailingWriteLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "sensors.json";
  write_file(target, "kept");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1000;
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return EFBIG.
  // Only the soft limit is lowered, so the old value can be restored without privileges.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept in a flag and checked later, because FAIL() would return before the limit
  // and the signal handler are restored.
  bool failed = false;
  try {
    AtomicFile file(target, FileRole::record);
    file.stream() << std::string(5000, 'y');
    file.commit();
  } catch (const OSError& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  EXPECT_TRUE(failed);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sensors.json"});
}

TEST(AtomicFile, AbandonedOrUnrenamableLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "index";
  write_file(target, "kept");
  try {
    AtomicFile file(target, FileRole::record);
    file.write("half");
    // Unwinding destroys the file without a commit, and that alone has to remove the temporary.
    throw std::runtime_error("the content failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_file(target), "kept");
  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(dir / "busy" / "inside");
  EXPECT_THROW(replace_file(dir / "busy", "x", FileRole::record), OSError);
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "index"}));
  // Committed once only.
  AtomicFile once(target, FileRole::record);
  // A commit with nothing written is valid and replaces "kept" with an empty file; the refused
  // second commit must not change that.
  once.commit();
  EXPECT_THROW(once.commit(), OSError);
  EXPECT_EQ(read_file(target), "");
}

}  // namespace
}  // namespace karvo::core
