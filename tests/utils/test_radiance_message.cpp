// The causes picked from programs' error output: a failed scene command named by its own
// programs' words before what its missing objects make fail; the output's bytes as text; a full
// disk and a folder that cannot be written, in plain words.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/utils/radiance_message.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::testing::TempDir;

namespace {

// A "bad status from" line quotes the scene command that failed. A message that one of that
// command's programs wrote earlier is then the cause, ahead of the fatal error that follows from
// the missing objects.
TEST(RadianceMessage, AFailedSceneCommandComesFirstInItsOwnWords) {
  struct Case {
    const char* name;
    std::string output;
    std::string cause;
  };
  // The quoted command is split at its pipes, and a program counts by its name without folder:
  // "genbeam" is found behind the shell's "sh: 1:", and xform after the pipe of "cat a | xform
  // b.rad". The line "genfoo: done" belongs to no program of its command, so the later fatal error
  // wins. A fatal error written before the command's own message keeps its place as the cause.
  const std::vector<Case> cases = {
      {"rtrace reading an instance's scene again",
       "rtrace: warning - no light sources found\nxform: cannot find file \"beam.rad\"\n"
       "rtrace: warning - bad status from \"!xform -t 0 0 0 beam.rad\"\n"
       "rtrace: warning - (!xform -t 0 0 0 beam.rad): empty file\n"
       "rtrace: fatal - (./part.oct): bad object count; octree stale?\n",
       "xform: cannot find file \"beam.rad\""},
      {"oconv freezing the scene",
       "xform: cannot find file \"beam.rad\"\noconv: warning - bad status from \"!xform -t 0 0 0 beam.rad\"\n"
       "oconv: warning - (!xform -t 0 0 0 beam.rad): empty file\n",
       "xform: cannot find file \"beam.rad\""},
      {"a Radiance message of the command's program",
       "xform: fatal - bad transform\nrtrace: warning - bad status from \"!xform -t 0 0 0 beam.rad\"\n"
       "rtrace: fatal - (./part.oct): bad object count; octree stale?\n",
       "xform: fatal - bad transform"},
      {"a program of a pipeline that the shell cannot find",
       "sh: 1: genbeam: not found\noconv: warning - bad status from \"!genbeam 3 | /usr/bin/xform -rz 30\"\n",
       "sh: 1: genbeam: not found"},
      {"a program after the pipe", "xform: cannot find file \"b.rad\"\noconv: warning - bad status from \"!cat a | xform b.rad\"\n",
       "xform: cannot find file \"b.rad\""},
      {"a command that wrote nothing", "oconv: warning - bad status from \"!false\"\n", "none"},
      {"another program's line is not the command's",
       "genfoo: done\nrtrace: warning - bad status from \"!xform a.rad\"\nrtrace: fatal - out of memory\n",
       "rtrace: fatal - out of memory"},
      {"a fatal before the command stays the cause",
       "rtrace: fatal - cannot open octree\nxform: cannot find file \"beam.rad\"\n"
       "rtrace: warning - bad status from \"!xform -t 0 0 0 beam.rad\"\n",
       "rtrace: fatal - cannot open octree"},
      {"no scene command", "rtrace: fatal - (./part.oct): bad object count; octree stale?\n",
       "rtrace: fatal - (./part.oct): bad object count; octree stale?"},
  };
  // An absent cause is compared as "none", which lets one table hold both outcomes.
  for (const Case& c : cases) EXPECT_EQ(karvo::utils::radiance_message(c.output).value_or("none"), c.cause) << c.name;
  // Lines of megabytes are read in bounded passes.
  const std::string long_line(4 << 20, 'x');
  // The line is 4 MiB long and must come back complete, not cut.
  EXPECT_EQ(karvo::utils::radiance_message("xform: " + long_line + "\noconv: warning - bad status from \"!xform\"\n")
                .value_or("none"),
            "xform: " + long_line);
}

// UTF-8 as it is, whatever else byte by byte as "\xNN": a folder "projé" keeps its letters and
// the text is UTF-8 for the log.
TEST(RadianceMessage, ProgramOutputIsUtf8AsItIs) {
  // The first literal is split after \xa9 because a hex escape takes in every hex digit that
  // follows, and the "fa" of "faut" would become part of it. The second case has a lone \xe9, two
  // bytes that never occur in UTF-8, and a three-byte sequence missing its last byte; each such
  // byte is written out separately. Control characters such as the escape byte are valid UTF-8 and
  // stay.
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"oconv: fatal - (/p/proj\xc3\xa9/d\xc3\xa9" "faut.rad): bad arguments for plastic \"mat\xc3\xa9riau\"\n",
       "oconv: fatal - (/p/proj\xc3\xa9/d\xc3\xa9" "faut.rad): bad arguments for plastic \"mat\xc3\xa9riau\"\n"},
      {"proj\xe9 \xff\xfe end \xe2\x82", "proj\\xe9 \\xff\\xfe end \\xe2\\x82"},
      {"tab\tand \x1b[0m stay for the log", "tab\tand \x1b[0m stay for the log"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(karvo::utils::program_text(c.bytes), c.text) << c.bytes;
  // The note puts the cause in quotes and parentheses after a blank, ready to append to another
  // message; the line's newline is dropped and inner quotes are not escaped.
  EXPECT_EQ(karvo::utils::radiance_message_note("rtrace: fatal - cannot open \"proj\xc3\xa9.oct\"\n"),
            " (\"rtrace: fatal - cannot open \"proj\xc3\xa9.oct\"\")");
}

// A mount for the test, skipped where the test may not mount.
class Mounted : public ::testing::Test {
 protected:
  // Returns whether the mount succeeded and remembers it for TearDown, so that a refused mount can
  // lead to a skip and is not unmounted later.
  bool mount(const std::vector<std::string>& args) {
    karvo::core::RunOptions options;
    const karvo::core::RunResult result = karvo::core::run({"mount", args}, options);
    mounted_ = result.exit_codes.at(0) == 0;
    return mounted_;
  }
  // Runs after a skip or a failed assertion as well. The members are destroyed later, so the mount
  // is gone before dir_ is.
  void TearDown() override {
    if (mounted_) karvo::core::run({"umount", {point_.string()}}, karvo::core::RunOptions{});
  }
  TempDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  fs::path point_ = dir_ / "mounted";
  bool mounted_ = false;
};

// A check's fault of an answer cut on a full disk says that first; otherwise it stays.
TEST_F(Mounted, AnAnswerCutOnAFullDiskSaysSo) {
  fs::create_directories(point_);
  // mount is not even tried without root, since || stops at the first true condition. The size of
  // 2 MiB keeps filling the disk quick.
  if (::geteuid() != 0 || !mount({"-t", "tmpfs", "-o", "size=2m", "tmpfs", point_.string()}))
    GTEST_SKIP() << "no tmpfs can be mounted here";
  const fs::path answer = point_ / "floor.dc";
  // Written after mounting, so that the file lies on the small file system and not in the folder
  // beneath it. Its second row really is one value short.
  karvo::testing::write_file(answer, "1 2 3\n4 5");
  EXPECT_EQ(karvo::utils::answer_fault(answer, "row 2 holds 2 values where 3 belong"),
            "row 2 holds 2 values where 3 belong");
  // With space left there is nothing to say about the disk, and the fault above comes back
  // unchanged.
  EXPECT_EQ(karvo::utils::full_disk_words(answer), "");
  {
    // The inner block closes the filler before the disk is examined, so nothing is left waiting in
    // its buffer.
    std::ofstream filler(point_ / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    // Ends when a write fails and the stream turns false; with blocks of 64 KiB that is after 32
    // of them at the latest.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const std::string full = karvo::utils::answer_fault(answer, "row 2 holds 2 values where 3 belong");
  EXPECT_EQ(full.rfind("was cut short, the disk is full (", 0), 0u) << full;
  // The number of bytes left is not fixed, so the text is checked in two parts around it. The
  // original fault follows the colon.
  EXPECT_NE(full.find(" bytes left where " + point_.string() + " lies): row 2 holds 2 values where 3 belong"),
            std::string::npos)
      << full;
  // Without a fault the result is empty even on a full disk: a complete answer is not blamed.
  EXPECT_EQ(karvo::utils::answer_fault(answer, ""), "");
}

TEST_F(Mounted, AFolderThatCannotBeWrittenIsNamed) {
  EXPECT_EQ(karvo::utils::unwritable_words(dir_.path()), "");
  // Folders that do not exist yet are no obstacle in themselves when they would lie below a
  // writable one.
  EXPECT_EQ(karvo::utils::unwritable_words(dir_ / "not yet" / "made"), "");
  // Root passes the folder's mode checks, so the refusal can only be seen by a process that has
  // given up root.
  if (::geteuid() == 0) {
    // Another user, whom the folder's mode keeps out.
    fs::create_directories(dir_ / "root's");
    // Mode 0705: others may enter and read the folder but not write to it.
    fs::permissions(dir_ / "root's", fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    // The user is changed in a child, because the test process has to stay root for the mount
    // below and for its cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since after setuid the process may no longer change it. The outcome
      // travels through the exit code, and _exit leaves without running the destructors and exit
      // handlers copied from the parent.
      const bool named = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                         karvo::utils::unwritable_words(dir_ / "root's") == "this user may not write there";
      ::_exit(named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so WIFEXITED is checked before the code is
    // trusted.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  fs::create_directories(point_);
  // The temporary folder is mounted read-only onto a folder inside itself. This stops root as
  // well, so the answer must come from the file system and not from the mode.
  if (::geteuid() != 0 || !mount({"--bind", "-o", "ro", dir_.str(), point_.string()}))
    GTEST_SKIP() << "no read-only bind mount can be made here";
  EXPECT_EQ(karvo::utils::unwritable_words(point_), "its file system is read-only");
}

}  // namespace
