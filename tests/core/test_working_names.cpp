// The working names: every name a maker gives is told as one, with the file it stands beside,
// and look-alikes are not; the normal form of a folder.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/core/atomic_file.hpp"
#include "karvo/core/working_names.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace karvo::core;
using karvo::testing::TempDir;

namespace {

TEST(WorkingNames, EveryMakersNameIsToldWithTheFileItStandsBeside) {
  TempDir dir;
  // Two of the targets have no extension and one has a space: the target is whatever stands before
  // the working ending.
  for (const std::string target : {"court_sunexposure.zip", "ctx.json", "a b.txt", "radiance", "x"}) {
    SCOPED_TRACE(target);
    const std::string beside = working_name_beside(dir / target).filename().string();
    EXPECT_EQ(working_name_target(beside), target);
    EXPECT_EQ(working_name_target(temporary_beside(dir / target).filename().string()), target);
    // libzip's own working file beside an archive made under a working name
    for (const char* ending : {".Xb3kQ9", ".000000", ".zzzzzz"})
      EXPECT_EQ(working_name_target(beside + ending), target);
    // A name made beside a target counts as a different kind from the unique names below, which
    // carry no target.
    EXPECT_FALSE(is_unique_working_name(beside));
  }
  for (const UniqueWorkingName& kind : UNIQUE_WORKING_NAMES) {
    SCOPED_TRACE(std::string(kind.prefix));
    const fs::path made = create_working_file(dir.path(), kind);
    EXPECT_TRUE(fs::exists(made));
    EXPECT_TRUE(is_unique_working_name(made.filename().string())) << made;
    // Such a name says nothing of a file it stands beside, so no target is given even though it is
    // a working name.
    EXPECT_EQ(working_name_target(made.filename().string()), std::nullopt) << made;
  }
  EXPECT_EQ(lock_target("ctx.json.lock"), "ctx.json");
  // Earlier versions' names: libzip's beside the archive itself, the sensor-list records'.
  EXPECT_EQ(working_name_target("court.zip.e7m7g3"), "court.zip");
  EXPECT_EQ(working_name_target("court_report.ssr.part"), "court_report.ssr");
}

// The names in `folder` while libzip writes the archive, once it has begun.
struct SeenByLibzip {
  fs::path folder;
  std::vector<std::string> names;
};

// libzip calls this during zip_close; state is the pointer registered with the callback.
void look_while_written(zip_t*, double, void* state) {
  auto* seen = static_cast<SeenByLibzip*>(state);
  // The callback can run many times. Only the first listing is kept, or the same names would pile
  // up and the count of one below would fail.
  if (seen->names.empty())
    for (const auto& entry : fs::directory_iterator(seen->folder)) seen->names.push_back(entry.path().filename());
}

TEST(WorkingNames, LibzipsOwnWorkingFileBesideAnArchiveUnderAWorkingNameIsOne) {
  TempDir dir;
  const fs::path archive = working_name_beside(dir / "court_sunexposure.zip");
  SeenByLibzip seen;
  seen.folder = dir.path();
  int code = 0;
  // Nothing is written yet at this point: libzip writes the archive in zip_close, to a file of its
  // own that it then renames.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr) << code;
  // libzip does not copy this buffer and reads it only in zip_close, so it has to live until then.
  // The 0 in the next call leaves its memory to the caller.
  static const char bytes[] = "member";
  zip_source_t* source = zip_source_buffer(zip, bytes, sizeof bytes, 0);
  ASSERT_NE(source, nullptr);
  ASSERT_GE(zip_file_add(zip, "member.txt", source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(zip);
  // seen is passed by address and must outlive zip_close. The nullptr means that libzip has
  // nothing to free for it.
  ASSERT_EQ(zip_register_progress_callback_with_state(zip, 0.001, look_while_written, nullptr, &seen), 0);
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
  // During the write the folder holds libzip's file alone; the archive appears under its own name
  // only after the rename.
  ASSERT_EQ(seen.names.size(), 1u);
  EXPECT_TRUE(seen.names[0].starts_with(archive.filename().string() + ".")) << seen.names[0];
  EXPECT_EQ(working_name_target(seen.names[0]), "court_sunexposure.zip") << seen.names[0];
  EXPECT_LE(seen.names[0].size() - std::string("court_sunexposure.zip").size(), LONGEST_WORKING_ENDING);
}

TEST(WorkingNames, LookAlikesAreNone) {
  // Each name misses one part of the pattern: "court.txt.-3.tmp" has no number before the dash,
  // ".812-3.tmp" no target in front, and "court.zip.e7m7" and "court.zip.e7m7g3x" have 4 and 7
  // characters where 6 are needed.
  for (const std::string name : {"notes.txt", "notes.tmp", "court.txt.-3.tmp", "court.txt.812-.tmp", "812-3.tmp",
                                 ".812-3.tmp", "court.txt.8x2-3.tmp", "court.zip.e7m7", "court.zip.e7m7g3x",
                                 "court.zip.e7-m7g", "court.txt.812-3.tmp.e7m7", "court.txt.812-3.tmp.e7m7g3x",
                                 "court.812-3.tmp\n", ".zip.e7m7g3", ".part", "court_report.txt.tmp", "frozen.oct"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(working_name_target(name), std::nullopt);
  }
  // The varying part must have exactly eight characters: "abc" is too short and "abcdefghi" too
  // long. Capitals and a dash are refused too.
  for (const std::string name : {"frozen_abc.oct", "frozen_abcdefghi.oct", "frozen_ABCDEFGH.oct", "frozen_abcd-fgh.oct",
                                 "frozen_abcdefgh.oct.zip", "xfrozen_abcdefgh.oct", "legendabcdefgh.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_unique_working_name(name));
  }
  // Digits and an underscore are accepted among the eight.
  EXPECT_TRUE(is_unique_working_name("frozen_k2v_9xq0.oct"));
  for (const std::string name : {".lock", "run.lck", "lock"}) EXPECT_EQ(lock_target(name), std::nullopt) << name;
}

TEST(WorkingNames, TheLongestEndingHoldsEveryWorkingNameOfAZip) {
  const std::string target = "court_continual.pts.zip";
  // The process id and count in this name may be short, so it is only held to the limit; the
  // longest case is spelled out below.
  const std::string made = working_name_beside(target).string() + ".Xb3kQ9";
  EXPECT_LE(made.size() - target.size(), LONGEST_WORKING_ENDING);
  // An id of at most 7 digits (Linux's largest pid_max) and a count of at most 10.
  EXPECT_EQ(LONGEST_WORKING_ENDING, std::string(".4194304-4294967295.tmp.Xb3kQ9").size());
}

TEST(NormalFolder, EveryNameOfAFolderGivesOneForm) {
  TempDir dir;
  // The temporary folder may itself be reached through a symbolic link, so the expected path is
  // resolved first.
  const fs::path real = fs::canonical(dir.path()) / "run";
  // "sub" has to exist for "run/sub/.." to lead anywhere.
  fs::create_directories(real / "sub");
  fs::create_directory_symlink(real, dir / "link");
  for (const std::string name : {"run", "run/", "run/.", "run/./", "run//", "run/sub/..", "link", "link/", "link/."}) {
    SCOPED_TRACE(name);
    // The name is joined as a string so that its trailing slashes and dots reach normal_folder as
    // written.
    EXPECT_EQ(normal_folder(dir.path().string() + "/" + name), real);
  }
  // A folder not made yet, and one named from the working folder.
  EXPECT_EQ(normal_folder(dir.path().string() + "/run/new/"), real / "new");
  // The link is resolved even though the last part does not exist.
  EXPECT_EQ(normal_folder(dir.path().string() + "/link/new/./"), real / "new");
  EXPECT_EQ(normal_folder("/"), fs::path("/"));
  const fs::path here = fs::current_path();
  // The working folder belongs to the whole process, so it is put back at the end, before dir goes
  // out of scope.
  fs::current_path(real);
  EXPECT_EQ(normal_folder("."), real);
  EXPECT_EQ(normal_folder("./"), real);
  EXPECT_EQ(normal_folder("sub/.."), real);
  fs::current_path(here);
}

}  // namespace
