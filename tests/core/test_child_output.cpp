// A file handed to a child process as its output: in place only once committed, the target as
// it was otherwise, and no temporary left beside it either way.
#include <gtest/gtest.h>

#include <filesystem>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/errors.hpp"
#include "karvo/core/process.hpp"
#include "support/leftovers.hpp"
#include "support/tempdir.hpp"

namespace karvo::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::temporaries_in;
using testing::write_file;

// What a child writes to `file`, as the runner hands it its output.
void child_writes(const fs::path& file, const std::string& text) {
  RunOptions options;
  options.input = InputBytes{text};
  options.output = OutputFile{file};
  ASSERT_TRUE(run({"/bin/cat", {}}, options).ok());
}

TEST(ChildOutput, TheChildsOutputTakesThePlaceOfTheTargetOnlyOnceCommitted) {
  TempDir dir;
  const fs::path target = dir / "s_DA_DC.dmx";
  write_file(target, "an earlier matrix\n");
  {
    ChildOutput output(target, FileRole::record);
    EXPECT_EQ(output.target(), target);
    EXPECT_EQ(output.path().parent_path(), target.parent_path());
    EXPECT_FALSE(fs::exists(output.path())) << "nothing is made before the child runs";
    child_writes(output.path(), "the new matrix\n");
    EXPECT_EQ(read_file(target), "an earlier matrix\n") << "the target stays until the commit";
    output.commit();
    EXPECT_THROW(output.commit(), OSError);
  }
  EXPECT_EQ(read_file(target), "the new matrix\n");
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(ChildOutput, WithoutACommitOrWithoutTheChildsFileTheTargetStaysAsItWas) {
  TempDir dir;
  const fs::path target = dir / "s_report.hdr";
  write_file(target, "an earlier picture\n");
  {
    ChildOutput output(target, FileRole::record);
    child_writes(output.path(), "a picture that failed its check\n");
    EXPECT_EQ(temporaries_in(dir.path()).size(), 1u);
  }
  EXPECT_EQ(read_file(target), "an earlier picture\n");
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});

  ChildOutput never_written(target, FileRole::record);
  try {
    never_written.commit();
    ADD_FAILURE() << "a commit without the child's file";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find(never_written.path().string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(target), "an earlier picture\n");
}

}  // namespace
}  // namespace karvo::core
