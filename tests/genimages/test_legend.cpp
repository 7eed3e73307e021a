// The false-colour legend module against the fake Radiance: the calculation files, the argument
// lists and streams of pcomb, phisto, psign and pcompos, the working folder and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "karvo/core/errors.hpp"
#include "karvo/genimages/legend.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using karvo::core::Json;
using karvo::plugin::KarvoException;
using karvo::testing::error_of;
using karvo::testing::FakeRadiance;
using karvo::testing::fixture;
using karvo::testing::read_file;
using karvo::testing::ScopedEnv;
using karvo::testing::TempDir;
using karvo::testing::write_file;
using namespace karvo::genimages;

// Colours repeat in the order blue, green, red by i % 3, so the three-value palettes used here get
// one each and a fourth value would be blue again.
Json rgb_palette(const std::vector<double>& values) {
  const std::vector<std::vector<int>> colors = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  Json palette = Json::array();
  for (std::size_t i = 0; i < values.size(); ++i) palette.push_back({{"value", values[i]}, {"color", colors[i % 3]}});
  return palette;
}

// Text that ends with a newline gives no extra empty element, while empty lines inside the text
// are kept. The line counts and indexes in the tests rely on both.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// directory_iterator gives entries in no specified order, so the names are sorted before a test
// compares them with a literal list.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------------------------
// Calculation files

TEST(CalculationFiles, TheRecordedTextsOfAPaletteAndOfTheRamp) {
  TempDir dir;
  const std::string pc0 = (dir / "pc0.cal").string(), pc1 = (dir / "pc1.cal").string();
  // The bounds are the ends of the palette times the factor 179: 70 * 179 = 12530 and 10 * 179 =
  // 1790.
  CreateCalFiles(pc0, pc1, 12530, 1790, 3, 179, rgb_palette({10, 40, 70}));
  EXPECT_EQ(read_file(pc0), read_file(fixture("radiance/fc_pcomb/pc0.cal")));
  EXPECT_EQ(read_file(pc1), read_file(fixture("radiance/fc_pcomb/pc1.cal")));

  const std::string ramp = (dir / "ramp.cal").string();
  // The empty second path asks for no pc1 file, and leaving out the palette selects the ramp. The
  // folder listing below confirms that only ramp.cal was added.
  CreateCalFiles(ramp, "", 16, 0, 10);
  EXPECT_EQ(read_file(ramp), read_file(fixture("radiance/legend_pcomb/pc0.cal")));
  EXPECT_EQ(lines_of(read_file(ramp)).size(), 25u);
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"pc0.cal", "pc1.cal", "ramp.cal"}));
}

TEST(CalculationFiles, PaletteLinesAndColourIndex) {
  struct Case {
    const char* name;
    Json palette;
    int ndivs;
    std::vector<std::string> lines;  // lines 10 to 14
  };
  // Components are divided by 255 and printed with three decimals: 128 / 255 gives 0.502 and 64 /
  // 255 gives 0.251. In color_index the last division needs no test of its own, so three entries
  // give two in() tests and then a plain 3. With no entries the fallthrough is 0.
  const std::vector<Case> cases = {
      {"three entries", rgb_palette({100, 300, 500}), 3,
       {"pal(i) : (select(i,100.00,300.00,500.00)*mult-min_value)/(max_value-min_value);",
        "def_red_arr(i) : select(i,0.000,0.000,1.000);", "def_grn_arr(i) : select(i,0.000,1.000,0.000);",
        "def_blu_arr(i) : select(i,1.000,0.000,0.000);",
        "color_index(v) = if(below(1,v),1,if(in(1,v),1,if(in(2,v),2,3)));"}},
      {"a component of 128 and a value as text", Json::array({{{"value", "2.5"}, {"color", {128, 0, 64}}}}), 1,
       {"pal(i) : (select(i,2.50)*mult-min_value)/(max_value-min_value);", "def_red_arr(i) : select(i,0.502);",
        "def_grn_arr(i) : select(i,0.000);", "def_blu_arr(i) : select(i,0.251);",
        "color_index(v) = if(below(1,v),1,1);"}},
      {"no entries", Json::array(), 0,
       {"pal(i) : (select(i)*mult-min_value)/(max_value-min_value);", "def_red_arr(i) : select(i);",
        "def_grn_arr(i) : select(i);", "def_blu_arr(i) : select(i);", "color_index(v) = if(below(1,v),1,0);"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pc0 = (dir / "pc0.cal").string();
    // Each case writes to the same path, so the count of 18 lines below also shows that nothing of
    // the previous, longer text is left behind.
    CreateCalFiles(pc0, "", 5, 0, c.ndivs, 179, c.palette);
    std::vector<std::string> lines = lines_of(read_file(pc0));
    // This has to be an ASSERT, because the slice up to begin() + 14 would run past the end of a
    // shorter file.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 14), c.lines);
    EXPECT_EQ(lines[3], "ndivs : " + std::to_string(c.ndivs) + " ;");
  }
}

// A missing key, a colour with too few components and a value that is no number each have their
// own error type. The four calls share one path, so the single check at the end covers them all: a
// rejected palette leaves no file.
TEST(CalculationFiles, BadPaletteEntriesRaiseTheirErrors) {
  TempDir dir;
  const std::string pc0 = (dir / "pc0.cal").string();
  auto create = [&](const Json& palette) { CreateCalFiles(pc0, "", 5, 0, 1, 179, palette); };
  EXPECT_THROW(create(Json::array({{{"color", {0, 0, 0}}}})), karvo::core::KeyError);
  EXPECT_THROW(create(Json::array({{{"value", 1}}})), karvo::core::KeyError);
  EXPECT_THROW(create(Json::array({{{"value", 1}, {"color", {0, 0}}}})), karvo::core::IndexError);
  EXPECT_THROW(create(Json::array({{{"value", "high"}, {"color", {0, 0, 0}}}})), karvo::core::ValueError);
  EXPECT_FALSE(fs::exists(pc0));
}

// ---------------------------------------------------------------------------------------------
// Conversion of a grey picture

class FalseColour : public ::testing::Test {
 protected:
  // The working folder is kept apart from the picture's folder, so a test can require it to be
  // empty after a call although the picture, its histogram and the output exist. radiance_path
  // points at the fake's programs, which record how they were called.
  FalseColour() {
    fs::create_directories(work);
    write_file(picture, "grey picture");
    options.tmp_dir = work.string();
    options.radiance_path = fake.bin().string();
    options.palette = rgb_palette({100, 300, 500});
  }
  // The full path is needed because error messages name the program as it was started, not by its
  // bare name.
  std::string pcomb() const { return fake.program("pcomb").string(); }
  // The pc0 and pc1 paths that pcomb was given.
  std::pair<std::string, std::string> cal_files(const karvo::testing::FakeCall& call) const {
    // Collects the argument after each "-f". The bound i + 1 < size keeps a trailing "-f" from
    // reading past the end, and the pair relies on pc0 being given before pc1.
    std::vector<std::string> files;
    for (std::size_t i = 0; i + 1 < call.args.size(); ++i)
      if (call.args[i] == "-f") files.push_back(call.args[i + 1]);
    // EXPECT does not stop the function, so at() below is what turns a missing file into an
    // exception instead of an invalid read.
    EXPECT_EQ(files.size(), 2u);
    return {files.at(0), files.at(1)};
  }
  std::vector<std::string> head_lines(int call = 0) const {
    // The text comes from the fake's record of the call, since the calculation files are already
    // deleted when the test looks. The index counts the pcomb calls made so far in the test,
    // starting at 0.
    const karvo::testing::FakeCall pcomb = fake.calls("pcomb").at(call);
    std::vector<std::string> lines = lines_of(pcomb.arg_files.at(cal_files(pcomb).first));
    return {lines.begin(), lines.begin() + 4};
  }

  // Members are initialised in the order of declaration, and work and picture are built from dir,
  // so dir has to stay above them.
  FakeRadiance fake;
  TempDir dir;
  fs::path work = dir / "work";
  std::string picture = (dir / "grey.hdr").string();
  FalseColourOptions options;
};

TEST_F(FalseColour, HeadLinesOfTheScale) {
  struct Case {
    Json max_value;
    double min_value;
    std::vector<std::string> head;
  };
  // The automatic maximum is ten to the power of the first field on the second-last line. Here
  // that is 2.5, and 10^2.5 = 316.227766; the last line, 2.6, is not used.
  fake.on("phisto").any_call().stdout_text("1.5\t3\n2.5\t1\n2.6\t0\n");
  // A numeric maximum is scaled by 179, so 5 becomes 895. Equal bounds are widened by 1 after the
  // scaling: 2 and 2 give 358 and 359.
  const std::vector<Case> cases = {
      {5, 0, {"max_value : 895.000000;", "min_value : 0.000000 ;", "mult : 179 ;", "ndivs : 3 ;"}},
      {2, 2, {"max_value : 359.000000;", "min_value : 358.000000 ;", "mult : 179 ;", "ndivs : 3 ;"}},
      {"auto", 1, {"max_value : 316.227766;", "min_value : 1.000000 ;", "mult : 179 ;", "ndivs : 3 ;"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // With "auto" the minimum of 1 stays 1.000000 in the file, whereas the numeric minimum of 2
    // appears as 2 * 179 = 358.
    options.min_value = cases[i].min_value;
    options.output_image = (dir / "out.hdr").string();
    grey_hdr_to_fc(picture, cases[i].max_value, options);
    EXPECT_EQ(head_lines(static_cast<int>(i)), cases[i].head);
  }
  // The histogram beside the working files, named after the picture (here an absolute path).
  ASSERT_EQ(fake.calls("phisto").size(), 1u);
  // The picture on phisto's input: the script writes a name into a shell command line.
  EXPECT_TRUE(fake.calls("phisto")[0].args.empty());
  EXPECT_EQ(fake.calls("phisto")[0].input, "grey picture");
  // The histogram file holds phisto's whole output and stays after the call, unlike the
  // calculation files.
  EXPECT_EQ(read_file(picture + "_histo.txt"), "1.5\t3\n2.5\t1\n2.6\t0\n");
  // The keyword is matched with its exact case. Other text is neither taken as "auto" nor
  // converted to a number.
  EXPECT_THROW(grey_hdr_to_fc(picture, "Auto", options), karvo::core::TypeError);
}

TEST_F(FalseColour, ArgumentListsAndOutputTargets) {
  struct Case {
    const char* name;
    std::string output;
    std::string docont;
    int decades;
    std::vector<std::string> middle;  // between the pc0 and the pc1 files, and after the pc1 file
    std::vector<std::string> after;
    bool to_standard_output;
  };
  const std::string out = (dir / "out.hdr").string();
  // The extra "." makes the path differ as text while naming the same file, so comparing strings
  // would not notice that the output would overwrite the input.
  const std::string same = (dir / "." / "grey.hdr").string();  // another text for the input picture
  // An empty output and an output equal to the input both send the result to the standard output.
  // The "ra=0;ga=0;ba=0" expression appears without an output or with a contour mode, but not for
  // the input itself without contours. The map() expression carries the number of decades, here 3,
  // and comes last.
  const std::vector<Case> cases = {
      {"defaults", out, "", 0, {}, {}, false},
      {"no output", "", "", 0, {}, {"-e", "ra=0;ga=0;ba=0"}, true},
      {"the input itself", same, "", 0, {}, {}, true},
      {"the input itself, contour lines", same, "a", 0, {"-e", "in=isconta"}, {"-e", "ra=0;ga=0;ba=0"}, true},
      {"contour bands, three decades", out, "b", 3, {"-e", "in=iscontb"},
       {"-e", "ra=0;ga=0;ba=0", "-e", "map(x)=if(x-10^-3,log10(x)/3+1,0)"}, false},
  };
  // One fixed answer for all cases makes it visible where pcomb's output went: into the file or
  // through to the test's own standard output.
  fake.on("pcomb").any_call().stdout_text("coloured\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The file of an earlier case has to go first, or the exists() check below would find it even
    // when this call wrote none.
    fs::remove(out);
    options.output_image = c.output;
    options.docont = c.docont;
    options.decades = c.decades;
    ::testing::internal::CaptureStdout();
    grey_hdr_to_fc(picture, 5, options);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const karvo::testing::FakeCall call = fake.calls("pcomb").at(i);
    auto [pc0, pc1] = cal_files(call);
    // The two paths are taken from the recorded call because only their folder and the start of
    // their names are fixed. What is tested is the order: pc0, the contour choice, pc1, further
    // expressions, and the picture at the end.
    std::vector<std::string> want = {"-f", pc0};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.insert(want.end(), {"-f", pc1});
    want.insert(want.end(), c.after.begin(), c.after.end());
    want.push_back(picture);
    EXPECT_EQ(call.args, want);
    EXPECT_TRUE(fs::path(pc0).is_absolute() && fs::path(pc0).parent_path() == work) << pc0;
    EXPECT_TRUE(fs::path(pc0).filename().string().starts_with("pc0"));
    EXPECT_TRUE(fs::path(pc1).filename().string().starts_with("pc1"));
    // Both files were there while pcomb ran, as the fake recorded their contents, and the next
    // check shows they are gone once the call has returned.
    EXPECT_TRUE(call.arg_files.contains(pc0) && call.arg_files.contains(pc1));
    EXPECT_TRUE(fs::is_empty(work)) << "the calculation files go with the call";
    EXPECT_EQ(printed, c.to_standard_output ? "coloured\n" : "");
    EXPECT_EQ(fs::exists(out), !c.to_standard_output);
    if (!c.to_standard_output) {
      EXPECT_EQ(read_file(out), "coloured\n");
    }
    EXPECT_EQ(read_file(picture), "grey picture");  // never written
    // These three are the environment as pcomb saw it: the search path, and TMP and TEMP both set
    // to the working folder.
    EXPECT_EQ(call.path, fake.search_path());
    EXPECT_EQ(call.tmp, work.string());
    EXPECT_EQ(call.temp, work.string());
  }
}

// The message is the command with its arguments joined by blanks, without the redirection to the
// output file. pcomb's own error text is passed through to the standard error instead of being put
// into the exception.
TEST_F(FalseColour, AFailingPcombNamesItsCommandAndRemovesItsWorkingFiles) {
  fake.on("pcomb").any_call().exit_code(1).stderr_text("pcomb: cannot find file 'x'\n").stdout_text("partial");
  options.output_image = (dir / "out.hdr").string();
  ::testing::internal::CaptureStderr();
  const std::string message = error_of<KarvoException>([&] { grey_hdr_to_fc(picture, 5, options); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pcomb: cannot find file 'x'\n");
  auto [pc0, pc1] = cal_files(fake.calls("pcomb").at(0));
  EXPECT_EQ(message, "Error in: " + pcomb() + " -f " + pc0 + " -f " + pc1 + " " + picture);
  EXPECT_FALSE(fs::exists(pc0) || fs::exists(pc1));
  // Output written before the failure is kept: only the calculation files are cleaned up, not the
  // target picture.
  EXPECT_EQ(read_file(dir / "out.hdr"), "partial");
}

TEST_F(FalseColour, HistogramsWithoutAUsableSecondLastLine) {
  options.output_image = (dir / "out.hdr").string();
  // The four texts are an empty output, a single line, an empty second-last line and a second-last
  // line that does not start with a number. None of them yields a maximum.
  for (const std::string histogram : {"", "2.5\t1\n", "\n2.5\t1\n", "x\t1\n2.5\t1\n"}) {
    SCOPED_TRACE(histogram);
    fake.on("phisto").any_call().stdout_text(histogram).exit_code(2);
    EXPECT_EQ(error_of<KarvoException>([&] { grey_hdr_to_fc(picture, "auto", options); }),
              "Error in: " + fake.program("phisto").string() + " < " + picture);
  }
  // The maximum has to be known before the calculation files can be written, so a failed histogram
  // ends the call before pcomb is started.
  EXPECT_TRUE(fake.calls("pcomb").empty());
  // A usable histogram counts whatever phisto's exit code.
  fake.on("phisto").any_call().stdout_text("1\t1\n3\t1\n4\t0\n").exit_code(2);
  // The second-last line starts with 3, so the maximum is 10^3 = 1000, even though phisto ended
  // with exit code 2.
  grey_hdr_to_fc(picture, "auto", options);
  EXPECT_EQ(head_lines()[0], "max_value : 1000.000000;");
}

TEST_F(FalseColour, WorkingFolderFallsBackToTmpThenToTheSystemsFolder) {
  options.output_image = (dir / "out.hdr").string();
  // This folder is never created. The module has to pass it over, and the last check of the test
  // makes sure it was not made on the way.
  options.tmp_dir = (dir / "missing").string();
  const fs::path tmp = dir / "tmp", system = dir / "system";
  fs::create_directories(tmp);
  fs::create_directories(system);
  {
    ScopedEnv with_tmp("TMP", tmp.string());
    grey_hdr_to_fc(picture, 5, options);
  }
  {
    // TMP has to be unset here, because it would be chosen before the system's folder, which
    // follows TMPDIR. The inner blocks end each setting before the next call.
    ScopedEnv no_tmp("TMP", std::nullopt);
    ScopedEnv system_tmp("TMPDIR", system.string());
    grey_hdr_to_fc(picture, 5, options);
  }
  auto calls = fake.calls("pcomb");
  EXPECT_EQ(fs::path(cal_files(calls.at(0)).first).parent_path(), tmp);
  EXPECT_EQ(calls.at(0).tmp, tmp.string());
  EXPECT_EQ(fs::path(cal_files(calls.at(1)).first).parent_path(), system);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(LegendEnvironment, PathIsTheProgramFolderFirstAndRaypathStays) {
  // The first pass has both RAYPATH and PATH set, the second has neither, so raypath also serves
  // as the switch for the expected PATH.
  for (const std::optional<std::string>& raypath : {std::optional<std::string>("/opt/ray/lib"),
                                                    std::optional<std::string>()}) {
    ScopedEnv scoped("RAYPATH", raypath);
    ScopedEnv home("KARVO_LEGEND_PROBE", "kept");
    ScopedEnv path("PATH", raypath ? std::optional<std::string>("/usr/bin") : std::nullopt);
    karvo::core::Environment env = process_environment("/opt/ray/bin", "/work/tmp");
    // Without an earlier PATH the result must be the program folder alone. A trailing colon would
    // add an empty entry, which POSIX systems read as the current folder.
    EXPECT_EQ(env.at("PATH"), raypath ? "/opt/ray/bin:/usr/bin" : "/opt/ray/bin");
    EXPECT_EQ(env.at("TMP"), "/work/tmp");
    EXPECT_EQ(env.at("TEMP"), "/work/tmp");
    EXPECT_EQ(env.at("KARVO_LEGEND_PROBE"), "kept");
    // An unset RAYPATH must stay unset rather than become an empty variable, so its presence is
    // compared and not just its value.
    EXPECT_EQ(env.contains("RAYPATH"), raypath.has_value());
    if (raypath) {
      EXPECT_EQ(env.at("RAYPATH"), *raypath);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Legend picture

LegendOptions legend_options(const std::function<void(LegendOptions&)>& change) {
  // Starts from the default options and applies one change, so each table row states only what
  // differs from the defaults.
  LegendOptions options;
  change(options);
  return options;
}

TEST(LegendLabels, TextsOfTheScale) {
  struct Case {
    const char* name;
    double max_value;
    LegendOptions options;
    std::string text;
  };
  // Three heading lines (name, type, unit) come first, empty ones included, then one label per
  // division from the top down. The lower bound gets no label: 16 in ten steps ends at 1.600. With
  // decades the steps are logarithmic, so the second label is 100 * 10^(-2/10) = 63.096. Totals
  // are cut to whole numbers, not rounded: 39.811 becomes 39.
  const std::vector<Case> cases = {
      {"the command line's defaults", 16, legend_options([](LegendOptions& o) { o.legend_name = "year"; }),
       "year\naverage\n\n16.000\n14.400\n12.800\n11.200\n9.600\n8.000\n6.400\n4.800\n3.200\n1.600\n"},
      {"two decades", 100, legend_options([](LegendOptions& o) { o.unit = "h", o.decades = 2; }),
       "\naverage\nh\n100.000\n63.096\n39.811\n25.119\n15.849\n10.000\n6.310\n3.981\n2.512\n1.585\n"},
      {"two decades, totals", 100, legend_options([](LegendOptions& o) { o.tpe = "total", o.decades = 2; }),
       "\ntotal\n\n100\n63\n39\n25\n15\n10\n6\n3\n2\n1\n"},
      {"linear above a minimum", 6, legend_options([](LegendOptions& o) { o.min_value = 5, o.ndivs = 4; }),
       "\naverage\n\n6.000\n5.750\n5.500\n5.250\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(legend_text(c.max_value, c.options), c.text) << c.name;
}

TEST(LegendLabels, HeightOfTheLabels) {
  // The heights fit 200 / ndivs + 0.5 rounded to the nearest integer, with halves going to the
  // even one: 8 gives 25.5 and so 26, while 10 gives 20.5 and so 20. A contour mode takes one off.
  const std::vector<std::pair<int, int>> heights = {{10, 20}, {8, 26}, {3, 67}, {40, 6}, {1, 200}};
  for (const auto& [ndivs, height] : heights) {
    EXPECT_EQ(label_height(ndivs, ""), height) << ndivs;
    EXPECT_EQ(label_height(ndivs, "a"), height - 1) << ndivs;
    EXPECT_EQ(label_height(ndivs, "b"), height - 1) << ndivs;
  }
}

// Reuses the folders, the picture and the fake programs of FalseColour. LegendOptions is a
// separate object, so its working folder and program folder have to be set again here.
class Legend : public FalseColour {
 protected:
  Legend() {
    legend.tmp_dir = work.string();
    legend.radiance_path = fake.bin().string();
    legend.legend_name = "year";
  }
  LegendOptions legend;
};

TEST_F(Legend, ProgramsAndTheirStreamsByContourMode) {
  struct Case {
    std::string docont;
    bool to_file;
    std::vector<std::string> contour;
    std::string height, offset;
  };
  // With ten divisions the label height is 20, or 19 in a contour mode. The label offset is one
  // larger for a file than for the standard output, in each of the three modes.
  const std::vector<Case> cases = {
      {"", false, {}, "20", "-1"},  {"", true, {}, "20", "0"},
      {"a", false, {"-e", "in=isconta"}, "19", "11"}, {"a", true, {"-e", "in=isconta"}, "19", "12"},
      {"b", false, {"-e", "in=iscontb"}, "19", "12"}, {"b", true, {"-e", "in=iscontb"}, "19", "13"},
  };
  // Each program answers with a different text, so the pcompos check can tell whose output ended
  // up in which of its input files.
  fake.on("pcomb").any_call().stdout_text("column");
  fake.on("psign").any_call().stdout_text("labels");
  fake.on("pcompos").any_call().stdout_text("composed\n");
  const std::string out = (dir / "legend.hdr").string();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.docont + (c.to_file ? " to a file" : " to the standard output"));
    legend.docont = c.docont;
    legend.output_image = c.to_file ? out : "";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(OverlayerWithLegend(picture, 16, legend));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.to_file ? "" : "composed\n");

    const auto pcomb = fake.calls("pcomb").at(i);
    // Argument 1 is the calculation file, whose name is not fixed. It is copied from the call, so
    // this comparison checks its position and the next one its content.
    std::vector<std::string> want = {"-f", pcomb.args.at(1)};
    want.insert(want.end(), c.contour.begin(), c.contour.end());
    want.insert(want.end(), {"-e", "v=(y+.5)/yres;vleft=v;vright=v", "-e", "vbelow=(y-.5)/yres;vabove=(y+1.5)/yres",
                             "-x", "100", "-y", "200"});
    EXPECT_EQ(pcomb.args, want);
    EXPECT_EQ(pcomb.arg_files.at(pcomb.args.at(1)), read_file(fixture("radiance/legend_pcomb/pc0.cal")));

    const auto psign = fake.calls("psign").at(i);
    EXPECT_EQ(psign.args, (std::vector<std::string>{"-s", "-.15", "-cf", "1", "1", "1", "-cb", "0", "0", "0", "-h",
                                                     c.height}));
    EXPECT_EQ(psign.input, legend_text(16, legend));

    const auto pcompos = fake.calls("pcompos").at(i);
    // The count has to hold before elements 0 and 5 are read below.
    ASSERT_EQ(pcompos.args.size(), 11u);
    const std::string scol = pcompos.args[0], slab = pcompos.args[5];
    // The colour column lies at 0 0 and the labels over it at the offset. The picture starts at x
    // = 100, just right of the column that pcomb made 100 wide.
    EXPECT_EQ(pcompos.args, (std::vector<std::string>{scol, "0", "0", "-t", ".2", slab, "0", c.offset, picture, "100",
                                                       "0"}));
    EXPECT_EQ(pcompos.arg_files.at(scol), "column");
    EXPECT_EQ(pcompos.arg_files.at(slab), "labels");
    EXPECT_TRUE(fs::path(scol).filename().string().starts_with("scol") && scol.ends_with(".hdr")) << scol;
    EXPECT_TRUE(fs::path(slab).filename().string().starts_with("slab") && slab.ends_with(".hdr")) << slab;
    if (c.to_file) {
      EXPECT_EQ(read_file(out), "composed\n");
    }
  }
  // The four working files of each call are gone with it.
  EXPECT_TRUE(files_in(work).empty());
}

// Here 5 and 5 become 5 and 6, and the widened bound has to reach both the calculation file and
// the labels. Index 3 is the first label, after the three heading lines.
TEST_F(Legend, EqualBoundsWidenTheScale) {
  legend.min_value = 5;
  legend.output_image = (dir / "legend.hdr").string();
  OverlayerWithLegend(picture, 5, legend);
  const auto pcomb = fake.calls("pcomb").at(0);
  EXPECT_EQ(lines_of(pcomb.arg_files.at(pcomb.args.at(1)))[0], "max_value : 6.000000;");
  EXPECT_EQ(lines_of(fake.calls("psign").at(0).input)[3], "6.000");
}

// The failures are placed one step further along each time: before any program starts, in pcomb,
// and in psign. Each has to end the call, so the programs that come later are not run.
TEST_F(Legend, FailuresAndTheFilesTheyLeave) {
  legend.output_image = (dir / "legend.hdr").string();
  legend.ndivs = 0;
  EXPECT_EQ(error_of<KarvoException>([&] { OverlayerWithLegend(picture, 16, legend); }),
            "A legend needs at least 1 division, not 0");
  EXPECT_TRUE(files_in(work).empty());
  // The empty journal shows that the number of divisions is checked before the first program is
  // started.
  EXPECT_TRUE(fake.journal().empty());

  legend.ndivs = 10;
  fake.on("pcomb").any_call().exit_code(1).stderr_text("pcomb: bad\n");
  ::testing::internal::CaptureStderr();
  const std::string message = error_of<KarvoException>([&] { OverlayerWithLegend(picture, 16, legend); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pcomb: bad\n");
  const auto pcomb = fake.calls("pcomb").at(0);
  // The expected command is rebuilt from the recorded arguments, joined by single blanks and
  // without quotes.
  std::string command = fake.program("pcomb").string();
  for (const std::string& arg : pcomb.args) command += " " + arg;
  EXPECT_EQ(message, "Error in: " + command);
  EXPECT_TRUE(files_in(work).empty()) << "a failure leaves no working file either";
  EXPECT_TRUE(fake.calls("psign").empty());

  // pcomb has to succeed again, or the call would stop there and never reach psign.
  fake.on("pcomb").any_call().exit_code(0).stderr_text("");
  fake.answer_from_fixture("psign", fixture("radiance/legend_psign_no_font"));
  ::testing::internal::CaptureStderr();
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(error_of<KarvoException>([&] { OverlayerWithLegend(picture, 16, legend); }).rfind("Error in: ", 0), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot find font file \"helvet.fnt\"\n");
  EXPECT_TRUE(fake.calls("pcompos").empty());
}

}  // namespace
