// `karvo run` with the real Radiance programs (KARVO_RADIANCE names the installation) on what the
// cache must not hand on: an entry cut or emptied between two runs is named in a warning and
// computed again, so the run gives a fresh run's values; a damaged entry of the --cache-from
// folder is skipped, left as it is and not copied; a program that writes a value that is not a
// finite number or a value a later step cannot take fails its surface and stores nothing, so the
// next run with the real programs gives a fresh run's values; an entry that a later step refuses
// is computed again in the same run; and a survey is keyed by the weather rows it copies. A check
// record or an index file replaced by a folder, a pipe or a link to /dev/zero is damage like a cut
// one; readers of a --cache-from folder whose own run cleans its cache meanwhile never fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "karvo/core/process.hpp"
#include "karvo/core/sha256.hpp"
#include "karvo/utils/caching.hpp"
#include "support/examples.hpp"
#include "support/launcher_project.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::testing::read_file;
using karvo::testing::TempDir;
using karvo::testing::write_file;

namespace {

struct RunOutcome {
  int code = -1;
  std::string out, err;
};

// Every regular file below a folder with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
  return files;
}

class CacheChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("KARVO_RADIANCE");
    if (!root || !*root) GTEST_SKIP() << "KARVO_RADIANCE names no Radiance installation";
    radiance = root;
  }

  // The tiny project with the calculation `code` and its settings.
  fs::path project(const std::string& code) {
    const Json description = karvo::testing::tiny_project_for(code);
    fs::create_directories(dir / code);
    return karvo::testing::write_project(dir / code, description);
  }

  RunOutcome run(const fs::path& file, const fs::path& top, const std::vector<std::string>& more = {},
                 const fs::path& installation = {}) {
    const karvo::core::RunResult result =
        karvo::testing::run_project(file, top, installation.empty() ? radiance.string() : installation.string(), more);
    return {result.exit_codes.at(0), result.out, result.err.at(0)};
  }

  // `karvo run` stopped after a minute (exit code 124 then): a hang bound, not a speed check.
  RunOutcome run_within_a_minute(const fs::path& file, const fs::path& top, const std::vector<std::string>& more = {}) {
    karvo::core::RunOptions options;
    options.inherit_env = true;
    std::vector<std::string> args = {"--kill-after=5",  "60",    KARVO_CLI,   "run", file.string(), "--radiance",
                                     radiance.string(), "--tmp", top.string()};
    args.insert(args.end(), more.begin(), more.end());
    const karvo::core::RunResult result = karvo::core::run({"timeout", args}, options);
    return {result.exit_codes.at(0), result.out, result.err.at(0)};
  }

  // The report of a first run of the project `file` in `top`.
  std::string first_run(const fs::path& file, const fs::path& top) {
    const RunOutcome first = run_within_a_minute(file, top);
    EXPECT_EQ(first.code, 0) << first.out << first.err;
    return read_file(top / "tmp" / "floor_report.txt");
  }

  // A Radiance installation whose `program` is the real one with its answer passed through the
  // awk program `edit`; the other programs are the real ones.
  fs::path edited_installation(const std::string& program, const std::string& edit) {
    const fs::path root = dir / ("edited " + program + " " + std::to_string(++edits));
    fs::remove_all(root);
    const fs::path awk = fs::exists("/usr/bin/awk") ? "/usr/bin/awk" : "/bin/awk";
    karvo::testing::wrap_radiance(radiance, root,
                                  {{program, "\"" + (radiance / "bin" / program).string() + "\" \"$@\" | " +
                                                 awk.string() + " '" + edit + "'\n"}});
    return root;
  }

  fs::path radiance;
  TempDir dir;
  int edits = 0;
};

// Between two runs an entry is cut to half or emptied: the next run warns, naming it, computes
// it again and gives the fresh run's report; the entry is whole again afterwards.
TEST_F(CacheChecks, ADamagedEntryIsComputedAgain) {
  const struct {
    const char* code;
    const char* result;  // the file in tmp whose entry is damaged
    const char* report;
  } cases[] = {
      {"SE", "floor_sensors.pts", "floor_report.txt"},
      {"SE", "floor_sunexposure.zip", "floor_report.txt"},
      {"WA", "floor_watt_irr.txt", "floor_report.txt"},
  };
  for (const auto& c : cases) {
    const fs::path file = project(c.code);
    const fs::path top = dir / (std::string("top ") + c.code + " " + c.result);
    const RunOutcome fresh = run(file, top);
    ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    const std::string report = read_file(top / "tmp" / c.report);
    for (const bool emptied : {false, true}) {
      const std::string what = std::string(c.code) + " " + c.result + (emptied ? " emptied" : " cut");
      const std::string entry = karvo::testing::cache_entry_holding(top, top / "tmp" / c.result);
      ASSERT_FALSE(entry.empty()) << what;
      const std::string bytes = read_file(entry);
      write_file(entry, emptied ? "" : bytes.substr(0, bytes.size() / 2));

      const RunOutcome next = run(file, top);
      EXPECT_EQ(next.code, 0) << what << next.out << next.err;
      EXPECT_NE(next.err.find("Warning: cache entry " + entry + (emptied ? " is empty" : " is cut short")),
                std::string::npos)
          << what << next.err;
      EXPECT_EQ(read_file(top / "tmp" / c.report), report) << what;
      EXPECT_EQ(read_file(entry), read_file(top / "tmp" / c.result)) << what;
    }
  }
}

// A weather file that differs only in the direct normal irradiance of its night hours gives
// the same sky matrix, but its surveys copy those values: each survey is made again, as a
// fresh run with that file makes it.
TEST_F(CacheChecks, AWeatherFileChangedOnlyAtNightGivesAFreshSurvey) {
  for (const std::string code : {"WA", "DA"}) {
    const std::string survey = code == "WA" ? "floor_watt_irr.txt" : "floor_DA_illu.txt";
    const fs::path file = project(code);
    const fs::path top = dir / ("night " + code);
    const RunOutcome first = run(file, top);
    ASSERT_EQ(first.code, 0) << code << first.out << first.err;
    const std::string earlier = read_file(top / "tmp" / survey);

    // 18 June, 1:00 to 3:00: the direct normal irradiance (field 15) becomes 400 W/m2.
    std::istringstream epw(read_file(file.parent_path() / "weather.epw"));
    std::string changed, line;
    while (std::getline(epw, line)) {
      for (const char* hour : {"2005,6,18,1,", "2005,6,18,2,", "2005,6,18,3,"}) {
        if (!line.starts_with(hour)) continue;
        std::size_t at = 0;
        for (int field = 0; field < 14; ++field) at = line.find(',', at) + 1;
        line.replace(at, line.find(',', at) - at, "400");
      }
      changed += line + "\n";
    }
    write_file(file.parent_path() / "weather.epw", changed);

    const RunOutcome second = run(file, top);
    ASSERT_EQ(second.code, 0) << code << second.out << second.err;
    const fs::path fresh_top = dir / ("night fresh " + code);
    const RunOutcome fresh = run(file, fresh_top);
    ASSERT_EQ(fresh.code, 0) << code << fresh.out << fresh.err;
    EXPECT_EQ(read_file(top / "tmp" / survey), read_file(fresh_top / "tmp" / survey)) << code;
    EXPECT_NE(read_file(top / "tmp" / survey), earlier) << code;
    EXPECT_NE(read_file(top / "tmp" / survey).find(" 400 "), std::string::npos) << code;
    // The sky is the same: the matrices come from the cache.
    const std::string log = read_file(top / "log.txt");
    EXPECT_NE(log.find(code == "WA" ? "Irradiance matrix found in cache" : "Illuminance matrix found in cache"),
              std::string::npos)
        << code << log;
  }
}

// An entry of the --cache-from folder cut short: skipped with a warning naming it, the folder
// left as it is, the matrix computed again from the entries before it, and the run's own cache
// gets the sound matrix.
TEST_F(CacheChecks, ACutEntryOfTheCacheFromFolderIsSkipped) {
  const fs::path file = project("WRF");
  const fs::path earlier = dir / "earlier";
  const RunOutcome first = run(file, earlier);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const fs::path matrix = earlier / "tmp" / "floor_watt_irr.dat";
  const std::string entry = karvo::testing::cache_entry_holding(earlier, matrix);
  ASSERT_FALSE(entry.empty());
  const std::string bytes = read_file(entry);
  write_file(entry, bytes.substr(0, bytes.size() / 2));
  const auto before = files_below(earlier);

  const fs::path top = dir / "top";
  const RunOutcome next = run(file, top, {"--cache-from", earlier.string()});
  EXPECT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_NE(next.err.find("Warning: cache entry " + entry + " is cut short"), std::string::npos) << next.err;
  EXPECT_NE(next.err.find("it is skipped"), std::string::npos) << next.err;
  EXPECT_EQ(files_below(earlier), before);
  EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), read_file(earlier / "tmp" / "floor_report.txt"));
  EXPECT_EQ(read_file(top / "tmp" / "floor_watt_irr.dat"), read_file(matrix));
  EXPECT_EQ(read_file(karvo::testing::cache_entry_holding(top, matrix)), read_file(matrix));
}

// A program that answers a value that is not a finite number ("nan", "inf", text; a daylight
// factor whose percent overflows) and exits 0 fails the surface, naming the program and the
// place, and stores nothing of it; the next run with the real programs, in the same folder,
// gives a fresh run's report.
TEST_F(CacheChecks, AnAnswerThatIsNoFiniteNumberFailsTheSurfaceAndIsNotKept) {
  const struct {
    const char* code;
    const char* program;
    const char* edit;  // awk: the first value of the first line, or of the first after the header
    const char* refusal;
    const char* place;
  } cases[] = {
      {"DF", "rtrace", "NR == 1 { $1 = \"nan\" } { print }", "rtrace gave an incomplete answer for surface floor",
       "row 1 value 1 is 'nan', not a finite number"},
      {"WA", "rmtxop", "data && !done && NF > 0 { $1 = \"nan\"; done = 1 } { print } /^$/ { data = 1 }",
       "rmtxop gave an incomplete answer for surface floor", "'nan', not a finite number"},
      {"SE", "rtrace", "NR == 1 { $1 = \"inf\" } { print }", "rtrace gave an incomplete answer for surface floor",
       "floor_shading.txt line 1 (ray 1) holds 'inf', which is not a finite number"},
      {"SE", "rtrace", "NR == 2 { $1 = \"nan\" } { print }", "rtrace gave an incomplete answer for surface floor",
       "floor_shading.txt line 2 (ray 2) holds 'nan', which is not a finite number"},
      {"SE", "rtrace", "NR == 1 { $1 = \"bright\" } { print }", "rtrace gave an incomplete answer for surface floor",
       "floor_shading.txt line 1 (ray 1) holds 'bright', which is not a finite number"},
      {"DF", "rcalc", "NR == 1 { $4 = \"1e308\" } { print }", "rcalc gave an incomplete answer for surface floor",
       "floor_df.txt holds the daylight factor '1e308', whose percent is no finite number (line 1 of 4 expected)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string what = std::string(c.code) + " " + c.program + " " + c.edit;
    const fs::path file = project(c.code);
    const fs::path fresh_top = dir / (std::string("fresh ") + c.code);
    if (!fs::exists(fresh_top / "tmp" / "floor_report.txt")) {
      const RunOutcome fresh = run(file, fresh_top);
      ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    }

    const fs::path top = dir / ("top " + std::to_string(i));
    const RunOutcome edited = run(file, top, {}, edited_installation(c.program, c.edit));
    EXPECT_EQ(edited.code, 1) << what << edited.out << edited.err;
    const std::string log = read_file(top / "log.txt");
    EXPECT_NE(log.find(c.refusal), std::string::npos) << what << log;
    EXPECT_NE(log.find(c.place), std::string::npos) << what << log;
    EXPECT_FALSE(fs::exists(top / "tmp" / "floor_report.txt")) << what;

    const RunOutcome again = run(file, top);
    EXPECT_EQ(again.code, 0) << what << again.out << again.err;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), read_file(fresh_top / "tmp" / "floor_report.txt")) << what;
  }
}

// A program that answers a finite value that a later step cannot take (1e308: its product with
// the sky matrix, or its whole number in the survey) fails its surface, naming the program,
// the file and the place, and stores nothing of it: the next run with the real programs, in the
// same folder, runs clean and gives a fresh run's report.
TEST_F(CacheChecks, AnAnswerOfAHugeValueFailsTheSurfaceAndIsNotKept) {
  // awk: the first value after the header (its blank line), or of the first line of an answer
  // without a header.
  const std::string after_header = "data && !done && NF > 0 { $1 = \"1e308\"; done = 1 } { print } /^$/ { data = 1 }";
  const std::string first_line = "NR == 1 { $1 = \"1e308\" } { print }";
  const struct {
    const char* code;
    const char* program;
    std::string edit;
    const char* file;
    const char* place;
  } cases[] = {
      {"WA", "rfluxmtx", after_header, "floor_watt_DC.dmx", " row 1 component 1: its values times the sky matrix "},
      {"WA", "rcollate", first_line, "floor_watt_irr.dat", " row 1 value 1 is '1e308', no value of a survey"},
      {"DA", "rfluxmtx", after_header, "floor_DA_DC.dmx", " row 1 component 1: its values times the sky matrix "},
      {"WRF", "rcollate", first_line, "floor_watt_irr.dat", " row 1 value 1 is '1e308', no value of a survey"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.code) + " " + c.program;
    const fs::path file = project(c.code);
    const fs::path fresh_top = dir / ("fresh " + what);
    const RunOutcome fresh = run(file, fresh_top);
    ASSERT_EQ(fresh.code, 0) << what << fresh.out << fresh.err;

    const fs::path top = dir / ("top " + what);
    const RunOutcome edited = run(file, top, {}, edited_installation(c.program, c.edit));
    EXPECT_EQ(edited.code, 1) << what << edited.out << edited.err;
    const std::string log = read_file(top / "log.txt");
    const std::string refusal = std::string(c.program) +
                                " gave no usable matrix for surface floor: " + (top / "tmp" / c.file).string() +
                                c.place;
    EXPECT_NE(log.find(refusal), std::string::npos) << what << log;

    // No entry of the edited run is found and refused.
    const RunOutcome again = run(file, top);
    EXPECT_EQ(again.code, 0) << what << again.out << again.err;
    EXPECT_EQ((again.out + again.err).find("Warning: cache entry"), std::string::npos) << what << again.err;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), read_file(fresh_top / "tmp" / "floor_report.txt")) << what;
  }
}

// A cache entry that matches its check record but that the next step refuses (an entry of an
// earlier engine holding 1e308) is removed with a warning and the surface is computed again in
// the same run, without the cache: the run succeeds with a fresh run's report and stores the
// sound entry.
TEST_F(CacheChecks, ARefusedCachedInputIsComputedAgainInTheSameRun) {
  const struct {
    const char* refused;               // the entry made to hold 1e308
    std::vector<const char*> removed;  // entries after it, so that their steps run
    const char* step;                  // the output of the step that refuses it
  } cases[] = {
      {"floor_watt_DC.dmx", {"floor_watt_irr.dat", "floor_watt_irr.txt"}, "floor_watt_irr.dat"},
      {"floor_watt_irr.dat", {"floor_watt_irr.txt"}, "floor_watt_irr.txt"},
  };
  const fs::path file = project("WA");
  for (const auto& c : cases) {
    const fs::path top = dir / (std::string("refused ") + c.refused);
    const RunOutcome fresh = run(file, top);
    ASSERT_EQ(fresh.code, 0) << fresh.out << fresh.err;
    const std::string report = read_file(top / "tmp" / "floor_report.txt");
    for (const char* name : c.removed) {
      const std::string entry = karvo::testing::cache_entry_holding(top, top / "tmp" / name);
      fs::remove(entry);
      fs::remove(entry + ".check");
    }
    const std::string entry = karvo::testing::cache_entry_holding(top, top / "tmp" / c.refused);
    ASSERT_FALSE(entry.empty()) << c.refused;
    std::string bytes = read_file(entry);
    const std::size_t data = bytes.starts_with("#?RADIANCE") ? bytes.find("\n\n") + 2 : 0;
    const std::size_t start = bytes.find_first_not_of(" \t\n", data);
    bytes.replace(start, bytes.find_first_of(" \t\n", start) - start, "1e308");
    write_file(entry, bytes);
    write_file(entry + ".check", "karvo cache entry check 1\nsize " + std::to_string(bytes.size()) + "\nsha256 " +
                                     karvo::core::hex_text(karvo::core::sha256(bytes)) + "\n");

    const RunOutcome next = run(file, top);
    EXPECT_EQ(next.code, 0) << c.refused << next.out << next.err;
    const std::string log = read_file(top / "log.txt");
    EXPECT_NE(log.find("Warning: cache entry " + entry + " was refused by the step that makes " + c.step +
                       ", it is removed and computed again"),
              std::string::npos)
        << c.refused << log;
    EXPECT_NE(log.find("; the surface is computed again without the cache"), std::string::npos) << c.refused << log;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report) << c.refused;
    EXPECT_EQ(read_file(entry), read_file(top / "tmp" / c.refused)) << c.refused;
  }
}

// What can stand at a cache path in place of a regular file.
const std::pair<const char*, std::function<void(const fs::path&)>> kOddFiles[] = {
    {"folder", [](const fs::path& p) { write_file(p / "inside", "x"); }},
    {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
};

// A check record or an index file replaced by a folder, a pipe or a link to /dev/zero between two
// runs: the next run warns of it, names it, and gives the fresh run's report.
TEST_F(CacheChecks, OddRecordsAndIndexFilesAreDamage) {
  const fs::path file = project("SE");
  const fs::path top = dir / "top";
  const std::string report = first_run(file, top);
  const std::string global = (top / "cache" / "5" / "e" / karvo::utils::CACHE_FILE).string();
  const struct {
    const char* place;
    std::function<std::string()> path;  // the file replaced, found after the run before
    const char* warning;                // after its path
  } places[] = {
      {"check record",
       [&] { return karvo::testing::cache_entry_holding(top, top / "tmp" / "floor_sunexposure.zip") + ".check"; },
       " has a check record that is no regular file"},
      {"global index", [&] { return global; }, " is no regular file"},
      {"run index",
       [&] {  // the one the last run registered
         const std::string name = karvo::utils::loads(read_file(global)).back();
         return (top / "cache" / name.substr(0, 1) / name.substr(1, 1) / name).string();
       },
       " is no regular file"},
  };
  for (const auto& place : places)
    for (const auto& [kind, make] : kOddFiles) {
      const std::string what = std::string(place.place) + " replaced by a " + kind;
      std::string path = place.path();
      ASSERT_FALSE(path.empty()) << what;
      const bool record = path.ends_with(".check");
      fs::remove(path);
      make(path);
      const RunOutcome next = run_within_a_minute(file, top);
      EXPECT_EQ(next.code, 0) << what << next.out << next.err;
      if (record) path.resize(path.size() - std::string(".check").size());
      const std::string warning =
          std::string("Warning: cache ") + (record ? "entry " : "index ") + path + place.warning;
      EXPECT_NE(next.err.find(warning), std::string::npos) << what << "\n" << next.err;
      EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report) << what;
    }
}

// The same at a check record of the --cache-from folder: the entry is skipped with a warning, the
// folder left as it is, and the run gives the fresh values.
TEST_F(CacheChecks, OddRecordsOfTheCacheFromFolderAreSkipped) {
  const fs::path file = project("WRF");
  const fs::path earlier = dir / "earlier";
  const std::string report = first_run(file, earlier);
  const std::string entry = karvo::testing::cache_entry_holding(earlier, earlier / "tmp" / "floor_watt_irr.dat");
  ASSERT_FALSE(entry.empty());
  for (const auto& [kind, make] : kOddFiles) {
    fs::remove_all(entry + ".check");
    make(entry + ".check");
    const fs::path top = dir / (std::string("reader ") + kind);
    const RunOutcome next = run_within_a_minute(file, top, {"--cache-from", earlier.string()});
    EXPECT_EQ(next.code, 0) << kind << next.out << next.err;
    EXPECT_NE(
        next.err.find("Warning: cache entry " + entry + " has a check record that is no regular file, it is skipped"),
        std::string::npos)
        << kind << "\n"
        << next.err;
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry + ".check"))) << kind;
    EXPECT_EQ(read_file(top / "tmp" / "floor_report.txt"), report) << kind;
  }
}

// Readers of a --cache-from folder while that folder's cache is cleaned again and again, as its
// own run cleans it (every entry goes, then they are back, and so on): each reader ends well with
// the fresh values, whether an entry was copied, skipped or gone when it looked.
TEST_F(CacheChecks, ReadersOfACacheFromFolderThatIsCleanedNeverFail) {
  const fs::path file = project("WRF");
  const fs::path root = dir / "root";
  const std::string report = first_run(file, root);
  const fs::path saved = dir / "saved cache";
  fs::copy(root / "cache", saved, fs::copy_options::recursive);

  constexpr int kReaders = 4, kRuns = 3;
  std::vector<RunOutcome> readers(kReaders * kRuns);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      for (int k = 0; k < kRuns; ++k)
        readers[r * kRuns + k] =
            run_within_a_minute(file, dir / ("reader " + std::to_string(r)), {"--cache-from", root.string()});
    });
  std::atomic<bool> done{false};
  std::thread cleaner([&] {
    karvo::utils::Ctx owner(Json{{"prefered_tmp", root.string()}, {"pref", {{"caching_nb", 0}}}});
    while (!done) {
      karvo::utils::clean_cache(owner);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (const auto& f : fs::recursive_directory_iterator(saved)) {
        const fs::path target = root / "cache" / fs::relative(f.path(), saved);
        std::error_code ec;
        if (f.is_regular_file()) fs::create_hard_link(f.path(), target, ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  cleaner.join();
  for (std::size_t k = 0; k < readers.size(); ++k) {
    EXPECT_EQ(readers[k].code, 0) << "reader run " << k << "\n" << readers[k].out << readers[k].err;
  }
  for (int r = 0; r < kReaders; ++r)
    EXPECT_EQ(read_file(dir / ("reader " + std::to_string(r)) / "tmp" / "floor_report.txt"), report) << r;
}

}  // namespace
