/*
 * Exercises the date, path, text, environment, machine and zip helpers of karvo::utils against
 * real files and real environment variables. Many cases are tables whose rows hold an input and
 * the exact result, run through one loop. Tests that touch the disk build their own TempDir, so
 * they share no files. The zip tests write and inspect archives with libzip directly through
 * make_archive and archive_members, so a mistake in zip_file cannot be hidden by a matching one in
 * unzip_file. Environment variables are state of the whole process: ScopedEnv changes them and
 * undoes the change when its scope ends.
 */
#include "karvo/utils/misckit.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "karvo/utils/ctx.hpp"
#include "support/tempdir.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace karvo::utils;

namespace {

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after the variable is changed.
    if (old) old_ = old;
    set(value);
  }
  // An empty old_ means the variable was not set, so it is removed again rather than left as an
  // empty string. Nested scopes on one variable unwind in reverse order, each restoring what the
  // outer one had set.
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
  // A null value removes the variable, while "" sets it to an empty string; the two differ on
  // POSIX only.
  void set(const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null and "" come to the same thing here.
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// An archive with the given members, made with the zip library itself.
void make_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // The assertions return from this helper only. After a failure the calling test is marked as
  // failed but goes on with its next line.
  int code = 0;
  // ZIP_TRUNCATE drops the contents of an archive already at this path, so the result holds the
  // given members and no others.
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : members) {
    // The last argument, 0, leaves the buffer with the caller. libzip reads it no earlier than
    // zip_close, so `members` must stay alive and unchanged until then; the loop therefore binds
    // by reference instead of copying.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The archive is written to disk at this point, so a failure to read a source or write the file
  // shows up here and not in the loop.
  ASSERT_EQ(zip_close(archive), 0);
}

struct Member {
  std::string name;
  // Compression method as libzip numbers it, to be compared with constants such as ZIP_CM_DEFLATE.
  int method;
};

std::vector<Member> archive_members(const fs::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
  // ASSERT_NE would need a void function, so the null case is recorded here and then left by hand
  // with an empty list.
  EXPECT_NE(archive, nullptr);
  std::vector<Member> members;
  if (!archive) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // st.name points into memory of the open archive; the std::string in Member takes a copy that
    // outlives zip_discard.
    members.push_back({st.name, st.comp_method});
  }
  zip_discard(archive);
  return members;
}

// Every file below `root`, as paths relative to it.
std::set<std::string> tree(const fs::path& root) {
  // A set makes the comparison independent of the order in which the file system lists its
  // entries.
  std::set<std::string> files;
  // Directories are left out, so an empty folder does not show in the result and needs a check of
  // its own. generic_string gives forward slashes on every platform, as the expected names have
  // them.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).generic_string());
  return files;
}

}  // namespace

TEST(DateLists, ConversionsFromTheExamples) {
  DateTime d(2017, 6, 21, 12, 30, 45);
  EXPECT_EQ(datetime_to_list(d), Json::parse("[2017, 6, 21, 12, 30]"));
  // The list stops at the minute, so the 45 seconds of `d` are lost on the way and the round trip
  // ends at 12:30:00.
  EXPECT_EQ(list_to_datetime(datetime_to_list(d)), DateTime(2017, 6, 21, 12, 30));
  EXPECT_EQ(datetime_to_list(list_to_datetime(Json::parse("[2020, 2, 29, 23, 59]"))), Json::parse("[2020, 2, 29, 23, 59]"));
  // Elements after the fifth are ignored: 99 would be no valid second, yet it raises nothing.
  EXPECT_EQ(list_to_datetime(Json::parse("[2017, 6, 21, 12, 0, 99]")), DateTime(2017, 6, 21, 12, 0));
  EXPECT_EQ(list_to_datetime_no_h(Json::parse("[2017, 3, 1, 14, 30]")), DateTime(2017, 3, 1));
  EXPECT_EQ(list_to_datetime_no_h(Json::parse("[2017, 3, 1]")), DateTime(2017, 3, 1));
  // Only the hour and minute at indexes 3 and 4 count; the date part may be zeros, which would be
  // no valid date.
  EXPECT_EQ(list_to_timedelta_hm(Json::parse("[0, 0, 0, 24, 0]")), TimeDelta::from_days(1));
  // Values past the usual range carry over instead of failing: 7 hours and 90 minutes make 510
  // minutes, the same as 8 * 60 + 30.
  EXPECT_EQ(list_to_timedelta_hm(Json::parse("[2017, 1, 1, 7, 90]")), TimeDelta::from_minutes(8 * 60 + 30));
}

TEST(DateLists, ErrorsByKind) {
  // The kind of error tells what is wrong: IndexError for a list that is too short, ValueError for
  // a number outside the calendar or the clock, TypeError for a number that is not whole.
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 6, 21]")), karvo::core::IndexError);
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 13, 1, 0, 0]")), karvo::core::ValueError);
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 2, 30, 0, 0]")), karvo::core::ValueError);
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 1, 1, 24, 0]")), karvo::core::ValueError);
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 1, 1, 0, 60]")), karvo::core::ValueError);
  EXPECT_THROW(list_to_datetime(Json::parse("[2017, 1.5, 1, 0, 0]")), karvo::core::TypeError);
  EXPECT_THROW(list_to_datetime_no_h(Json::parse("[2017, 3]")), karvo::core::IndexError);
}

// The id is the run of digits directly after the last "f_" that has one, kept as text so that
// "007" keeps its zeros. The "f_" may end a longer word, as in "surf_12", and may stand in a
// folder name or on an earlier line of the input.
TEST(FilenameToId, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> id;
  } cases[] = {
      {"/tmp/out/image_f_12.png", "12"},
      {"report.txt", std::nullopt},
      {"f_3_surface_f_45.txt", "45"},
      {"surf_12.txt", "12"},
      {"img_f_x12.png", std::nullopt},
      {"img_f_.png", std::nullopt},
      {"tex_f_007.png", "007"},
      {"run_f_9/result.txt", "9"},
      {"a_f_1.png\nb_f_2.png\nc.png", "2"},
      {"a_f_1.png\r\nc.png", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(filename_to_id(c.name), c.id) << c.name;
}

TEST(AbsPath, ResolvesExistingEntries) {
  TempDir dir;
  write_file(dir / "sub" / "a.txt", "x");
  write_file(dir / "b.txt", "y");
  std::string sub = (dir / "sub").string();

  EXPECT_EQ(abs_path(std::string(""), sub), std::nullopt);
  EXPECT_EQ(abs_path(std::nullopt, sub), std::nullopt);
  EXPECT_EQ(abs_path(std::string("a.txt"), sub), sub + "/a.txt");
  EXPECT_EQ(abs_path(std::string("././/a.txt"), sub), sub + "/a.txt");
  // "." and ".." are worked out in the result: from sub, "../b.txt" gives b.txt in the folder
  // above.
  EXPECT_EQ(abs_path(std::string("../b.txt"), sub), dir.str() + "/b.txt");
  EXPECT_EQ(abs_path(std::string("missing.txt"), sub), std::nullopt);
  std::string dotted = sub + "/./a.txt";
  // An absolute path that exists comes back exactly as written, "/./" included, and the base
  // folder plays no part, so one that does not exist does no harm.
  EXPECT_EQ(abs_path(dotted, "/nowhere"), dotted);
  // A directory counts as an existing entry just as a file does.
  EXPECT_EQ(abs_path(std::string("sub"), dir.str()), sub);
}

TEST(AbsPath, ListKeepsExistingInOrder) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  std::string a = dir.str() + "/a.txt";
  // A single string is treated as a list of one.
  EXPECT_EQ(abs_path_list(Json("a.txt"), dir.str()), std::vector<std::string>{a});
  // Empty, missing and null elements are skipped without an error, while a repeated name is kept
  // twice.
  EXPECT_EQ(abs_path_list(Json::parse(R"(["a.txt", "", "missing.txt", null, "a.txt"])"), dir.str()),
            (std::vector<std::string>{a, a}));
  EXPECT_THROW(abs_path_list(Json::parse("[1]"), dir.str()), karvo::core::TypeError);
  // Null is accepted as an element of the list but not in place of the list itself.
  EXPECT_THROW(abs_path_list(Json(), dir.str()), karvo::core::TypeError);
}

TEST(UncommentedFile, DropsCommentLinesEverywhere) {
  TempDir dir;
  fs::path input = dir / "surface_sensors.pts";
  // Only a "#" in the first column makes a comment line. The indented one stays, and "# later"
  // goes although data came before it.
  write_file(input, "# header\n1 2 3 0 0 1\n   # indented\n# later\n4 5 6 0 0 1\n");
  write_file(dir / "out" / "surface_sensors.tmp", "old content that must go\n");
  std::string output = uncommented_file(input.string(), (dir / "out").string());
  EXPECT_EQ(output, (dir / "out" / "surface_sensors.tmp").string());
  EXPECT_EQ(read_file(output), "1 2 3 0 0 1\n   # indented\n4 5 6 0 0 1\n");
}

TEST(UncommentedFile, LineEndsAndNames) {
  TempDir dir;
  struct Case {
    std::string base, content, output_base, expected;
  } cases[] = {
      {"a.pts", "#h\r\n1\r\n2\r#c\r3", "a.tmp", "1\n2\n3"},
      {"a.b.pts", "\n#x\n\n", "a.b.tmp", "\n\n"},
      {".hidden", "x\n", ".hidden.tmp", "x\n"},
      {"plain", "", "plain.tmp", ""},
  };
  // CRLF and a lone CR both end a line and come out as "\n", blank lines stay, and a last line
  // without an end gets none. In the name only the last extension gives way to ".tmp"; a leading
  // dot, as in ".hidden", does not start one.
  for (const auto& c : cases) {
    write_file(dir / c.base, c.content);
    std::string output = uncommented_file((dir / c.base).string(), dir.str());
    EXPECT_EQ(output, (dir / c.output_base).string()) << c.base;
    EXPECT_EQ(read_file(output), c.expected) << c.base;
  }
}

TEST(UncommentedFile, Errors) {
  TempDir dir;
  EXPECT_THROW(uncommented_file((dir / "missing.pts").string(), dir.str()), karvo::core::OSError);
  write_file(dir / "bad.pts", "1 2 3\n\xff\xfe\n");
  try {
    uncommented_file((dir / "bad.pts").string(), dir.str());
    FAIL() << "no error for bytes that are not UTF-8";
  } catch (const karvo::core::ValueError& e) {
    // The first line fills bytes 0 to 5 with its newline, so the first bad byte is at position 6,
    // counted from the start of the file and not of the line.
    EXPECT_NE(std::string(e.what()).find("0xff in position 6"), std::string::npos) << e.what();
  }
  write_file(dir / "ok.pts", "1\n");
  // The output folder has to exist beforehand; it is not created.
  EXPECT_THROW(uncommented_file((dir / "ok.pts").string(), (dir / "no" / "folder").string()), karvo::core::OSError);
}

// The header is the unbroken run of comment lines at the top, so a comment after the first data
// line is not part of it. Line ends come out as "\n", and a last line without one stays so.
TEST(GetHeader, Table) {
  TempDir dir;
  struct Case {
    std::string content, comment, header;
  } cases[] = {
      {"# a\n# b\n1 2 3\n# c\n", "#", "# a\n# b\n"},
      {"1 2 3\n# a\n", "#", ""},
      {"", "#", ""},
      {"# only\n# header", "#", "# only\n# header"},
      {"% a\r\n% b\r\n# c\n", "%", "% a\n% b\n"},
      {"#x\n\xff\xff\n", "#", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    fs::path file = dir / ("h" + std::to_string(i++) + ".txt");
    write_file(file, c.content);
    // This row has a complete header before its bad bytes and still fails, because the text after
    // the header has to be valid UTF-8 too.
    if (c.content.find('\xff') != std::string::npos) {
      EXPECT_THROW(get_header(file.string(), c.comment), karvo::core::ValueError);
      continue;
    }
    EXPECT_EQ(get_header(file.string(), c.comment), c.header) << c.content;
  }
  EXPECT_THROW(get_header((dir / "missing").string()), karvo::core::OSError);
}

// PATH puts Radiance's programs before the inherited folders, so that a scene's "!command"
// line finds the programs it names; RAYPATH the work folder (where the programs run), then the
// library, then the inherited folders, so that "!xform part.rad" finds part.rad beside the scene.
TEST(ProcessEnvironment, RadianceFoldersComeFirstOrAlone) {
  TempDir dir;
  ScopedEnv raypath("RAYPATH", "/one:/two");
  ScopedEnv home("HOME", "/home/someone");
  Ctx ctx(Json{{"prefered_tmp", dir.str()}, {"env_raybin", "/opt/radiance/bin"}, {"env_raylib", "/opt/radiance/lib"}});
  const struct {
    const char* variable;
    const char* inherited;
    std::string value;
  } cases[] = {
      {"PATH", "/usr/bin:/bin", "/opt/radiance/bin:/usr/bin:/bin"},
      {"PATH", "", "/opt/radiance/bin"},
      {"PATH", nullptr, "/opt/radiance/bin"},
      {"RAYPATH", "/one:/two", ".:/opt/radiance/lib:/one:/two"},
      {"RAYPATH", "", ".:/opt/radiance/lib"},
      {"RAYPATH", nullptr, ".:/opt/radiance/lib"},
  };
  // An empty and an unset variable must give the same value without a trailing colon, since an
  // empty entry in PATH stands for the current folder.
  for (const auto& c : cases) {
    // Replaces the value for one row only. At the end of each pass RAYPATH is back at "/one:/two",
    // which the check after the loop relies on.
    ScopedEnv inherited(c.variable, c.inherited);
    EXPECT_EQ(process_environment(ctx).at(c.variable), c.value)
        << c.variable << " " << (c.inherited ? c.inherited : "unset");
  }
  karvo::core::Environment env = process_environment(ctx);
  EXPECT_EQ(env.at("TMP"), ctx.tmp());
  EXPECT_EQ(env.at("TEMP"), ctx.tmp());
  EXPECT_EQ(env.at("HOME"), "/home/someone");
  // The returned environment is a copy: changing it must leave the variables of this process
  // alone.
  env["RAYPATH"] = "changed";
  EXPECT_STREQ(std::getenv("RAYPATH"), "/one:/two");

  Ctx without_lib(Json{{"prefered_tmp", dir.str()}, {"env_raybin", "/opt/radiance/bin"}});
  // A Ctx without env_raylib can be built; the missing key is reported only once the environment
  // is asked for.
  EXPECT_THROW(process_environment(without_lib), karvo::core::KeyError);
}

TEST(MachineReadings, CpuCountAndResidentMemory) {
#ifdef _WIN32
  struct Case {
    const char* value;
    int count;
  } cases[] = {{"8", 8}, {"0", 1}, {"many", 1}, {nullptr, 1}};
  // Zero, text that is no number and an unset variable all fall back to one processor.
  for (const auto& c : cases) {
    ScopedEnv env("NUMBER_OF_PROCESSORS", c.value);
    EXPECT_EQ(available_cpu(), c.count) << (c.value ? c.value : "unset");
  }
#else
  // sysconf returns -1 when it cannot tell, so the expected count is held at 1 or more, too.
  EXPECT_EQ(available_cpu(), std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
#endif
  double before = memory_usage();
  EXPECT_GT(before, 0.0);
  // Filling 64 MiB with ones writes to every page, which makes the memory resident and not merely
  // reserved. The limits of 48 and 80 leave 16 on either side for what else the process gains or
  // gives back.
  std::vector<char> block(64 << 20, 1);
  double after = memory_usage();
  EXPECT_GT(after - before, 48.0);
  EXPECT_LT(after - before, 80.0);
  // Reading the block after the second measurement keeps it in use until then.
  EXPECT_EQ(block[12345], 1);
}

TEST(Zip, RoundTripKeepsOneDeflatedMember) {
  TempDir dir;
  fs::path src = dir / "results" / "surface_f_3.txt";
  std::string content;
  // 2000 lines of 10 bytes make 20,000 bytes, so the size check below wants an archive under 2,000
  // bytes, which only real compression reaches.
  for (int i = 0; i < 2000; ++i) content += "0 1 1 0 1\n";
  write_file(src, content);

  // The qualified name is needed: zip.h declares a global struct zip_file, and the bare name would
  // be ambiguous with the function from the using directive.
  karvo::utils::zip_file(src.string());
  fs::path archive = src.string() + ".zip";
  ASSERT_TRUE(fs::exists(archive));
  ASSERT_TRUE(fs::exists(src));
  auto members = archive_members(archive);
  ASSERT_EQ(members.size(), 1u);
  // The member carries the bare file name, without the "results" folder it came from.
  EXPECT_EQ(members[0].name, "surface_f_3.txt");
  EXPECT_EQ(members[0].method, ZIP_CM_DEFLATE);
  EXPECT_LT(fs::file_size(archive), content.size() / 10);

  write_file(dir / "out" / "surface_f_3.txt", "stale");
  unzip_file(archive.string(), (dir / "out").string());
  EXPECT_EQ(read_file(dir / "out" / "surface_f_3.txt"), content);
  EXPECT_TRUE(fs::exists(archive));

  // The last argument, false, asks for the archive to be deleted after extraction; the call before
  // left it in place by default. Missing folders of the target are created at any depth.
  unzip_file(archive.string(), (dir / "fresh" / "deep").string(), false);
  EXPECT_EQ(read_file(dir / "fresh" / "deep" / "surface_f_3.txt"), content);
  EXPECT_FALSE(fs::exists(archive));
}

TEST(Zip, DestinationIsReplacedAndSourceDroppedOnRequest) {
  TempDir dir;
  fs::path src = dir / "raster.pts";
  write_file(src, "1 2 3\n");
  fs::path dest = dir / "cache" / "entry.zip";
  fs::create_directories(dest.parent_path());
  // Two members of other names are there beforehand, so finding exactly one afterwards shows that
  // the archive was replaced and not added to.
  make_archive(dest, {{"other.txt", "x"}, {"more.txt", "y"}});

  karvo::utils::zip_file(src.string(), dest.string(), false);
  EXPECT_FALSE(fs::exists(src));
  auto members = archive_members(dest);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "raster.pts");

  std::string empty = (dir / "empty.txt").string();
  write_file(empty, "");
  karvo::utils::zip_file(empty);
  unzip_file(empty + ".zip", (dir / "e").string());
  EXPECT_EQ(read_file(dir / "e" / "empty.txt"), "");
}

TEST(Zip, Errors) {
  TempDir dir;
  std::string missing = (dir / "missing.txt").string();
  EXPECT_THROW(karvo::utils::zip_file(missing), karvo::core::OSError);
  EXPECT_FALSE(fs::exists(missing + ".zip"));
  write_file(dir / "a.txt", "a");
  // The call asks for the source to be removed, yet the source must outlive a failed write, or its
  // data would be lost.
  EXPECT_THROW(karvo::utils::zip_file((dir / "a.txt").string(), (dir / "no" / "such" / "a.zip").string(), false),
               karvo::core::OSError);
  EXPECT_TRUE(fs::exists(dir / "a.txt"));

  EXPECT_THROW(unzip_file((dir / "missing.zip").string(), dir.str(), false), karvo::core::OSError);
  write_file(dir / "text.zip", "this is no archive at all, just text\n");
  // An existing file that is no archive raises BadZipFile, where a missing one raises OSError. The
  // file stays although its removal was requested.
  EXPECT_THROW(unzip_file((dir / "text.zip").string(), dir.str(), false), BadZipFile);
  EXPECT_TRUE(fs::exists(dir / "text.zip"));
}

// The member replaces a file whole: another hard link of the old file (a cache entry) keeps its
// bytes, the permission bits stay, and a member that fails half-way leaves the old file.
TEST(Zip, ExtractionReplacesTheFileInsteadOfWritingIntoIt) {
  TempDir dir;
  const fs::path folder = dir / "out";
  const fs::path entry = dir / "entry";
  write_file(entry, "bytes of the cached result");
  fs::create_directories(folder);
  // Both names now refer to the same data, so writing into rays.dat in place would change `entry`
  // as well.
  fs::create_hard_link(entry, folder / "rays.dat");
  fs::permissions(folder / "rays.dat", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path archive = dir / "rays.zip";
  make_archive(archive, {{"rays.dat", "new rays"}});
  unzip_file(archive.string(), folder.string());
  EXPECT_EQ(read_file(folder / "rays.dat"), "new rays");
  EXPECT_EQ(read_file(entry), "bytes of the cached result");
  EXPECT_EQ(fs::status(folder / "rays.dat").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(tree(folder), std::set<std::string>{"rays.dat"});

  // A damaged check sum fails the member once its bytes are read.
  std::string bytes = read_file(archive);
  // Signature of a central directory header. With one member, the first match is that member's
  // record.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The CRC-32 is at offset 14 of the local header, which starts the file, and at offset 16 of the
  // central one. Both copies get the same change so that they still agree with each other and only
  // the data contradicts them.
  for (std::size_t crc : {std::size_t{14}, central + 16}) bytes[crc] = static_cast<char>(bytes[crc] ^ 0xFF);
  write_file(archive, bytes);
  EXPECT_THROW(unzip_file(archive.string(), folder.string()), BadZipFile);
  EXPECT_EQ(read_file(folder / "rays.dat"), "new rays");
  EXPECT_EQ(tree(folder), std::set<std::string>{"rays.dat"});  // no temporary left
}

TEST(Zip, HostileMemberNamesStayInsideTheFolder) {
  TempDir dir;
  fs::path archive = dir / "hostile.zip";
  make_archive(archive, {{"../evil.txt", "1"},
                         {"/abs/root.txt", "2"},
                         {"C:\\windows\\drive.txt", "3"},
                         {"a/../../b.txt", "4"},
                         {"..\\..\\back.txt", "5"},
                         {"./d/./e.txt", "6"},
                         {"D:relative.txt", "7"},
                         {"dir/", ""},
                         {"../", ""}});
  // The target lies two levels below `dir`, so a member that climbed one or two levels would still
  // land inside the temporary folder, where the count at the end finds it.
  fs::path folder = dir / "inside" / "target";
  unzip_file(archive.string(), folder.string());
  // Backslashes separate like slashes; drive letters, leading slashes, "." and ".." are dropped.
  // The ".." is removed, not resolved: "a/../../b.txt" becomes "a/b.txt" and keeps its "a".
  EXPECT_EQ(tree(folder), (std::set<std::string>{"evil.txt", "abs/root.txt", "windows/drive.txt", "a/b.txt",
                                                  "back.txt", "d/e.txt", "relative.txt"}));
  // A name ending in a slash makes a folder, which tree() does not list.
  EXPECT_TRUE(fs::is_directory(folder / "dir"));
  EXPECT_EQ(read_file(folder / "a" / "b.txt"), "4");
  EXPECT_EQ(tree(dir.path()).size(), 8u);  // the seven members and the archive, nothing else
}

TEST(Zip, RefusesToWriteThroughASymbolicLink) {
  TempDir dir;
  fs::path outside = dir / "outside";
  fs::path folder = dir / "target";
  fs::create_directories(outside);
  fs::create_directories(folder);
  fs::create_directory_symlink(outside, folder / "link");
  write_file(outside / "victim.txt", "keep me");
  fs::create_symlink(outside / "victim.txt", folder / "victim.txt");

  fs::path through_dir = dir / "a.zip";
  make_archive(through_dir, {{"link/planted.txt", "x"}});
  // A link in the folder part of a member's path is an error, unlike a link at the place of the
  // file itself, which is replaced below.
  EXPECT_THROW(unzip_file(through_dir.string(), folder.string()), karvo::core::OSError);
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));

  // A link in place of a member's file is replaced by the member, not written through.
  fs::path over_link = dir / "b.zip";
  make_archive(over_link, {{"victim.txt", "new"}});
  unzip_file(over_link.string(), folder.string());
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
  // is_symlink looks at the entry itself, where exists and read_file would follow a link to the
  // file outside.
  EXPECT_FALSE(fs::is_symlink(folder / "victim.txt"));
  EXPECT_EQ(read_file(folder / "victim.txt"), "new");
}

namespace {

// Every byte one character, as the log shows a Radiance program's error output.
TEST(Latin1Text, EachByteBecomesItsCharacter) {
  EXPECT_EQ(latin1_text(""), "");
  EXPECT_EQ(latin1_text("rtrace: fatal\n"), "rtrace: fatal\n");
  // Bytes from 0x80 up become two bytes of UTF-8: 0xe9 has the top bits 11 and the low six bits
  // 0x29, which gives 0xc3 0xa9.
  EXPECT_EQ(latin1_text("caf\xe9 \x80\xff"), "caf\xc3\xa9 \xc2\x80\xc3\xbf");
  // The explicit length is needed, since a string built from the bare literal would end at the
  // zero byte.
  EXPECT_EQ(latin1_text(std::string("a\0b", 3)), std::string("a\0b", 3));
  // UTF-8 bytes are read one by one too: "é" in UTF-8 shows as two characters.
  EXPECT_EQ(latin1_text("\xc3\xa9"), "\xc3\x83\xc2\xa9");
}

}  // namespace
