// The scene and sky builders with the fake Radiance: argument lists, the files handed over
// and written, the context keys, and every failure of a program.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "karvo/core/errors.hpp"
#include "karvo/core/textscan.hpp"
#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "karvo/utils/climafile.hpp"
#include "karvo/utils/misckit.hpp"
#include "karvo/utils/radiance_message.hpp"
#include "octree_bytes.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using plugin::KarvoException;
using testing::error_of;
using testing::FakeRadiance;
using testing::fixture;
using testing::read_file;
using testing::write_file;

using Args = std::vector<std::string>;
using octree_bytes::octree_body;
using octree_bytes::octree_header;
// The tail that gensky_command puts after the date and sky options for the fixture's project. East
// becomes negative, so longitude 8.55 gives -8.55, and the time zone turns from minutes into
// degrees at four minutes a degree: 60 / 4 = 15, written -15. The 0.2 is the ground used when the
// project sets no ground_albedo.
const Args kMannheim = {"-g", "0.2", "-a", "49.52", "-o", "-8.55", "-m", "-15"};

// Two lower-case hex digits per byte, so 64 characters for a SHA-256. The weather tests use it to
// compute the expected wdata_print independently of the builders.
std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string recorded(const std::string& name) { return read_file(fixture("radiance/" + name)); }

// `args` is taken by value, so a shared constant such as kMannheim stays as it is and can follow
// or precede other arguments in several tests.
Args plus(Args args, const Args& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class Builders : public ::testing::Test {
 protected:
  // The project starts without scene files, sky, ground albedo or weather file; a test adds what
  // its builder needs. The failure tests rely on these gaps, for example on the missing
  // scene_files.
  Builders()
      : ctx(Json{{"prefered_tmp", (dir / "top").string()},
                 {"env_raybin", fake.bin().string()},
                 {"env_raylib", fake.lib().string()},
                 {"values_to_calculate", "SE"},
                 {"used_north_angle", 0.0},
                 {"project", {{"location", "Mannheim"}, {"latitude", 49.52}, {"longitude", 8.55}, {"tz", 60}}},
                 {"calculation", {{"parameters", "-ab 5 -av 0 0 0 -ad 1024"}}}}) {}

  fs::path tmp() const { return ctx.tmp(); }

  // Scene files in `folder`: materials, then geometry.
  std::vector<std::string> scene_in(const fs::path& folder, const std::string& geometry = "") {
    fs::create_directories(folder);
    std::string scene = recorded("scene.rad");
    // The recorded scene is cut where its ground polygon begins, so materials come before the
    // geometry that uses them, the order that Radiance needs when it reads the files one after the
    // other. Without that marker `split` would be npos and the second substr would throw.
    std::size_t split = scene.find("grey polygon ground");
    write_file(folder / "materials.rad", scene.substr(0, split));
    write_file(folder / "geometry.rad", geometry.empty() ? scene.substr(split) : geometry);
    std::vector<std::string> files = {(folder / "materials.rad").string(), (folder / "geometry.rad").string()};
    // The paths go into the project as well as to the caller, so create_octree_mat finds the same
    // files in the same order that the test then expects in oconv's arguments.
    ctx.project()["scene_files"] = files;
    return files;
  }

  // The KarvoException that `body` raises, with the keys and files it must not have left.
  std::string failure(const std::function<void()>& body, const std::string& key, const fs::path& file) {
    // The checks after the throw don't stop the test, so the caller still gets the message to
    // compare. The callers use this before the same builder has succeeded in the test, since a key
    // or file from an earlier success would be taken for a leftover of the failure.
    std::string message = error_of<KarvoException>(body);
    EXPECT_FALSE(ctx.contains(key)) << message;
    EXPECT_FALSE(fs::exists(file)) << message;
    return message;
  }

  // Declaration order matters: the constructor builds `ctx` from the paths of `fake` and `dir`,
  // and members are initialised in the order in which they are declared. They are destroyed in
  // reverse, so both folders outlive the context.
  FakeRadiance fake;
  testing::TempDir dir;
  Ctx ctx;
};

// --- sky and glow files ---

// The recorded scenes; the sky-view factor's glows add the sky's red mark to the recorded ground.
TEST_F(Builders, GlowFilesAreTheCheckedScenes) {
  struct Case {
    void (*builder)(Ctx&);
    const char* key;
    const char* file;
    const char* added;
  };
  const std::vector<Case> cases = {
      {create_direct_sky_glow, "sky", DIRECT_SKY_FILE, ""},
      {create_ground_glow, "glow_file", GROUND_GLOW_FILE,
       "\nvoid glow sky_mark\n0\n0\n4 0.001 0 0 0\n\nsky_mark source sky\n0\n0\n4 0 0 1 180\n"},
      {create_sky_glow, "sky", SKY_RECEIVER_FILE, ""}};
  // Two of the builders set the same key, "sky", so the key has to be checked straight after its
  // builder; after the loop it would hold just the last file name.
  for (const Case& c : cases) {
    c.builder(ctx);
    EXPECT_EQ(ctx.at(c.key), c.file);
    EXPECT_EQ(read_file(tmp() / c.file), recorded(c.file) + c.added) << c.file;
  }
  // These scenes are written by the builders themselves: no Radiance program may have been started
  // for them.
  EXPECT_TRUE(fake.journal().empty());
}

TEST_F(Builders, DaylightFactorSkyIsGenskysOvercastSkyWithItsGlows) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 12, 0}},
                          {"sky_type", "overcast"},
                          {"direct_horizontal_illuminance", nullptr},
                          {"diffuse_horizontal_illuminance", 10000},
                          {"solar_time", false}};
  std::string sky = recorded("illu_sky.rad");
  // The cut falls on the line break directly before "skyfunc", which is the blank line between the
  // two parts. What remains is gensky's share with its own last line break, and the second answer
  // drops that one character. Both must give the same file, so the builder has to supply a missing
  // break without doubling one that is there.
  std::string gensky_part = sky.substr(0, sky.find("\nskyfunc glow sky_mat"));
  for (const std::string& answer : {gensky_part, gensky_part.substr(0, gensky_part.size() - 1)}) {
    fake.on("gensky").any_call().stdout_text(answer);
    create_illu_sky(ctx);
    EXPECT_EQ(read_file(tmp() / ILLU_SKY_FILE), sky) << "with or without gensky's last line break";
    EXPECT_EQ(ctx.at("sky"), ILLU_SKY_FILE);
  }
  std::vector<testing::FakeCall> calls = fake.calls("gensky");
  ASSERT_EQ(calls.size(), 2u);
  // The year is dropped, and noon is written 12 without decimals. The diffuse illuminance becomes
  // an irradiance through Radiance's 179 lumens per watt: 10000 / 179 = 55.866. The direct one is
  // null and so adds no -R.
  EXPECT_EQ(calls[0].args, plus({"6", "21", "12", "-c", "-B", "55.866"}, kMannheim));
  // The environment counts as much as the arguments: gensky must find its programs and library in
  // the configured Radiance folders and put temporary files in the run's own folder.
  EXPECT_EQ(calls[0].path, fake.search_path());
  EXPECT_EQ(calls[0].raypath, fake.library_path());
  EXPECT_EQ(calls[0].tmp, ctx.tmp());
}

TEST_F(Builders, GenskyArgumentsFollowTheProjectsSky) {
  struct Case {
    std::string what;
    Json sky;
    Args args;
  };
  // The hour carries the minutes as a fraction, 9:30 as 9.5 and 14:15 as 14.25, and a plus sign
  // before it marks solar time. Illuminances may be numbers or texts: "12000" / 179 gives -B
  // 67.039 and 50000 / 179 gives -R 279.330. Null, zero and a missing key each leave the option
  // out, as the cloudy case shows.
  const std::vector<Case> cases = {
      {"sunny in solar time",
       {{"date", {2017, 3, 5, 9, 30}}, {"sky_type", "sunny"}, {"solar_time", true}},
       {"3", "5", "+9.5", "+s"}},
      {"clear with both illuminances, one a text",
       {{"date", {2017, 6, 21, 12, 0}},
        {"sky_type", "clear"},
        {"diffuse_horizontal_illuminance", "12000"},
        {"direct_horizontal_illuminance", 50000}},
       {"6", "21", "12", "-s", "-B", "67.039", "-R", "279.330"}},
      {"intermediate from date texts",
       {{"date", {"2017", "06", "21", "14", "15"}}, {"sky_type", "intermediate"}},
       {"6", "21", "14.25", "+i"}},
      {"cloudy, illuminances not given",
       {{"date", {2017, 12, 1, 8, 0}},
        {"sky_type", "cloudy"},
        {"diffuse_horizontal_illuminance", 0},
        {"direct_horizontal_illuminance", nullptr}},
       {"12", "1", "8", "-i"}},
      {"uniform",
       {{"date", {2017, 1, 2, 0, 0}}, {"sky_type", "uniform"}, {"solar_time", false}},
       {"1", "2", "0", "-u"}},
  };
  for (const Case& c : cases) {
    ctx.project()["sky"] = c.sky;
    EXPECT_EQ(gensky_command(ctx).args, plus(c.args, kMannheim)) << c.what;
  }
  // The sky is still the uniform one of the last case, hence the leading "1 2 0 -u". A zone of
  // -300 minutes lies 300 / 4 = 75 degrees west, which is positive for gensky, as is the longitude
  // 73.5; the southern latitude keeps its minus sign.
  ctx.project()["longitude"] = -73.5;
  ctx.project()["latitude"] = -33.87;
  ctx.project()["tz"] = -300;
  ctx.project()["ground_albedo"] = 0.35;
  EXPECT_EQ(gensky_command(ctx).args,
            plus({"1", "2", "0", "-u"}, {"-g", "0.35", "-a", "-33.87", "-o", "73.5", "-m", "75"}))
      << "gensky counts longitude and meridian west, and takes the project's ground";
  EXPECT_EQ(gensky_command(ctx).program, (fake.bin() / "gensky").string());
}

TEST_F(Builders, GenskyRefusesSkiesItCannotMake) {
  struct Case {
    Json sky;
    std::string message;
  };
  // A null sky counts as a missing section. The sky type is compared with its case, so "Overcast"
  // is refused although "overcast" is known, and a date that stops at the month is quoted back
  // whole.
  const std::vector<Case> cases = {
      {nullptr, "No \"sky\" section defined in project file"},
      {{{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "Overcast"}},
       "Sky type 'Overcast' not supported: use sunny, clear, intermediate, cloudy, overcast or uniform."},
      {{{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "overcast"}, {"diffuse_horizontal_illuminance", "bright"}},
       "Wrong diffuse_horizontal_illuminance value for sky definition"},
      {{{"date", {2017, 6}}, {"sky_type", "overcast"}}, "Wrong date for sky definition: [2017, 6]"},
  };
  for (const Case& c : cases) {
    ctx.project()["sky"] = c.sky;
    EXPECT_EQ(error_of<KarvoException>([&] { gensky_command(ctx); }), c.message);
  }
}

TEST_F(Builders, FailingGenskyLeavesNoSky) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "overcast"}};
  // Three ways to fail, one for each run of the program: an exit code with a message, an end by
  // signal, and a run that ends well but writes nothing. The last must count as a failure too, or
  // an empty sky would go into the scene.
  fake.on("gensky").call(0).stderr_text("gensky: bad option\n").exit_code(1);
  fake.on("gensky").call(1).signal(9);
  fake.on("gensky").call(2);
  fs::path sky = tmp() / ILLU_SKY_FILE;
  auto build = [&] { create_illu_sky(ctx); };
  EXPECT_EQ(failure(build, "sky", sky), "gensky failed with exit code 1 while making the sky: gensky: bad option");
  EXPECT_EQ(failure(build, "sky", sky), "gensky was ended by signal 9 while making the sky (no error output)");
  EXPECT_EQ(failure(build, "sky", sky), "gensky wrote nothing while making the sky (no error output)");
  // The configured folder doesn't exist, so the program can't even start.
  ctx["env_raybin"] = (dir / "no_radiance").string();
  std::string message = failure(build, "sky", sky);
  // Just the start is compared, because the cause that follows comes from the system.
  EXPECT_EQ(message.rfind("Radiance program gensky could not be started while making the sky: ", 0), 0u) << message;
}

TEST_F(Builders, RtraceOptionsAreTheCalculationParameters) {
  compute_df_illum_parameters(ctx);
  EXPECT_EQ(ctx.at("illum_param"), "-ab 5 -av 0 0 0 -ad 1024");
  // An empty text is a valid set of options and passes through as it is, unlike the null below,
  // which is refused. The three refusals go from the value to its key to the whole section, and
  // each has its own message.
  ctx["calculation"]["parameters"] = "";
  compute_df_illum_parameters(ctx);
  EXPECT_EQ(ctx.at("illum_param"), "");

  ctx["calculation"]["parameters"] = nullptr;
  EXPECT_EQ(error_of<KarvoException>([&] { compute_df_illum_parameters(ctx); }),
            "The Radiance parameters of the calculation section must be a text of options, not None.");
  ctx["calculation"] = Json::object();
  EXPECT_EQ(error_of<KarvoException>([&] { compute_df_illum_parameters(ctx); }),
            "The calculation section has no 'parameters': the project must be loaded before the scene is built.");
  ctx.erase("calculation");
  EXPECT_EQ(error_of<KarvoException>([&] { compute_df_illum_parameters(ctx); }),
            "Missing calculation section: the project must be loaded before the scene is built.");
}

TEST_F(Builders, SpaceTypesLeaveTheRecords) {
  // The records are compared whole after the call, so a key that is added, dropped or changed
  // would show.
  Json records = Json::array({{{"surface_name", "a"}, {"num_of_sensors", 3}}});
  ctx.set_surfaces(records);
  merge_space_types(ctx);
  EXPECT_EQ(ctx.surfaces(), records);
}

// --- sky matrix ---

TEST_F(Builders, SkyMatrixIsGendaymtxOfTheWeaFileInTheTemporaryFolder) {
  struct Case {
    bool total;
    double north;
    Args args;
    std::string answer;
    std::string print;
  };
  // The first case has the default ground and no turn. The second adds -O1 for total solar
  // radiation, repeats the ground 0.35 for red, green and blue, and passes the north angle 30.5
  // with its sign turned. The prints are fixed values, so a change of the recorded answers or of
  // the way the print is made needs new ones here.
  const std::vector<Case> cases = {
      {false,
       0.0,
       {"-m", "2", "-g", "0.2", "0.2", "0.2", "-r", "0", "weather.wea"},
       "sky_matrix",
       "5a6076e22f99a188ebcac49039c8f445a913730c3bc091949af57adf83d96a81"},
      {true,
       30.5,
       {"-m", "2", "-O1", "-g", "0.35", "0.35", "0.35", "-r", "-30.5", "weather.wea"},
       "sky_matrix_total",
       "2f2b71c4d27c220025bb520693102fe2d61e8a0d84609ac270278b519b7c99d2"},
  };
  write_file(tmp() / WEA_FILE, recorded("weather.wea"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ctx["used_north_angle"] = c.north;
    // The albedo stays in the project once it is set, so the case that expects the default 0.2 has
    // to run first.
    if (c.total) ctx.project()["ground_albedo"] = 0.35;
    fake.answer_from_fixture("gendaymtx", fixture("radiance/" + c.answer), static_cast<int>(i));
    create_sky_matrix(ctx, c.total);
    testing::FakeCall call = fake.calls("gendaymtx").at(i);
    EXPECT_EQ(call.args, c.args);
    // gendaymtx runs inside the temporary folder, which is why the weather file appears in its
    // arguments as a bare name.
    EXPECT_EQ(fs::path(call.cwd), tmp());
    EXPECT_EQ(read_file(tmp() / plugin::SKY_MATRIX), recorded(c.answer + "/stdout"));
    EXPECT_EQ(ctx.at("sky_matrix_file_print"), c.print);
  }
}

// --- sky subdivision and the north angle ---

TEST_F(Builders, ReceiverAndSkyMatrixTakeTheSameSubdivision) {
  // A whole number stored as a floating-point value is accepted: 4.0 must come out as "4", since
  // the number becomes part of a command line and of the receiver's header.
  const struct {
    Json pref;  // null: not set
    const char* mf;
  } cases[] = {{nullptr, "2"}, {1, "1"}, {2, "2"}, {4, "4"}, {4.0, "4"}};
  ctx["pref"] = Json::object();
  write_file(tmp() / WEA_FILE, recorded("weather.wea"));
  // One recorded answer serves for each subdivision: the builder compares the time steps with the
  // weather moments, and their number doesn't depend on the patches.
  fake.answer_from_fixture("gendaymtx", fixture("radiance/sky_matrix"));
  for (const auto& c : cases) {
    if (c.pref.is_null())
      ctx["pref"].erase(SKY_SUBDIVISION_PREF);
    else
      ctx["pref"][SKY_SUBDIVISION_PREF] = c.pref;
    create_sky_glow(ctx);
    const std::string receiver = read_file(tmp() / SKY_RECEIVER_FILE);
    // The h=r number in the receiver and the -m number of gendaymtx must agree. If just one of
    // them followed the preference, the coefficients and the sky matrix would have different
    // numbers of sky patches and could not be multiplied.
    EXPECT_NE(receiver.find(std::string("#@rfluxmtx h=r") + c.mf + " u=Y\nvoid glow sky_glow"), std::string::npos)
        << c.pref << "\n"
        << receiver;
    create_sky_matrix(ctx, true);
    EXPECT_EQ(fake.calls("gendaymtx").back().args,
              (Args{"-m", c.mf, "-O1", "-g", "0.2", "0.2", "0.2", "-r", "0", WEA_FILE}))
        << c.pref;
  }
}

TEST_F(Builders, OtherSubdivisionsAreRefused) {
  // Besides wrong numbers, the list holds values that a loose conversion would let through: 2.5
  // could be cut to 2, true read as 1, and the text "2" or the list [2] taken for the number.
  for (const Json& value : {Json(3), Json(0), Json(8), Json(2.5), Json("2"), Json(true), Json::array({2})}) {
    ctx["pref"][SKY_SUBDIVISION_PREF] = value;
    // The patch counts follow 144 × n² + 1: 145 for 1, 576 + 1 = 577 for 2 and 2304 + 1 = 2305 for
    // 4. The refused value is shown as JSON, so the text "2" keeps its quotes and can be told from
    // the number.
    const std::string expected =
        "The preference sky_subdivision is the Reinhart subdivision of the annual sky: 1 (145 patches), 2 (577, the "
        "default) or 4 (2305), not " +
        value.dump() + ".";
    EXPECT_EQ(error_of<KarvoException>([&] { create_sky_glow(ctx); }), expected);
    EXPECT_EQ(error_of<KarvoException>([&] { gendaymtx_command(ctx, false); }), expected);
    EXPECT_FALSE(valid_sky_subdivision(value)) << value;
  }
  // The preference is checked before a program is started, so the fake has nothing in its journal.
  EXPECT_TRUE(fake.journal().empty());
}

// gendaymtx -r turns counter-clockwise seen from above, the north angle clockwise.
TEST_F(Builders, SkyMatrixTurnsAgainstGendaymtxsSense) {
  for (const auto& [north, turn] : {std::pair{90.0, "-90"}, {-120.0, "120"}, {37.5, "-37.5"}, {0.0, "0"}}) {
    ctx["used_north_angle"] = north;
    const Args args = gendaymtx_command(ctx, false).args;
    // Without -O1 there are nine arguments: -m and its number, -g and three ground values, -r and
    // the turn, and the weather file. The size is asserted first because the indices 6 and 7 below
    // depend on it. A north angle of zero must give "0", not "-0".
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[6], "-r");
    EXPECT_EQ(args[7], turn) << north;
  }
}

// The illuminance picture's sky: gensky's output through xform -rz, then the glows.
TEST_F(Builders, IlluminanceSkyIsTurnedByTheNorthAngle) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 9, 0}}, {"sky_type", "sunny"}};
  const std::string gensky = "void light solar\n0\n0\n3 1 1 1\n\nsolar source sun\n0\n0\n4 0.5 -0.5 0.7 0.5\n";
  // This isn't the real result of the turn. It differs from gensky's text in one sign, which is
  // enough to tell which of the two texts ended up in the sky file.
  const std::string turned = "void light solar\n0\n0\n3 1 1 1\n\nsolar source sun\n0\n0\n4 -0.5 -0.5 0.7 0.5\n";
  fake.on("gensky").any_call().stdout_text(gensky);
  fake.on("xform").any_call().stdout_text(turned);
  // A null `turn` means that xform must not run, which holds for an angle of zero as well as for a
  // missing one. The angle may be an integer too: -90 becomes "90".
  const struct {
    Json north;  // null: no used_north_angle
    const char* turn;
  } cases[] = {{40.0, "-40"}, {-90, "90"}, {0.0, nullptr}, {nullptr, nullptr}};
  std::size_t turns = 0;
  for (const auto& c : cases) {
    if (c.north.is_null())
      ctx.erase("used_north_angle");
    else
      ctx["used_north_angle"] = c.north;
    create_illu_sky(ctx);
    const std::string sky = read_file(tmp() / ILLU_SKY_FILE);
    const auto xform = fake.calls("xform");
    if (c.turn) {
      // `turns` counts the turned cases so far, and the fake's calls add up over the loop. The
      // case must therefore add exactly one call, and the cases without a turn further down must
      // add none.
      ASSERT_EQ(xform.size(), ++turns) << c.north;
      EXPECT_EQ(xform.back().args, (Args{"-rz", c.turn}));
      // xform gets gensky's text on its standard input. The glows are appended after the turn, so
      // they don't pass through xform.
      EXPECT_EQ(xform.back().input, gensky);
      EXPECT_EQ(sky.rfind(turned + "\nskyfunc glow sky_mat", 0), 0u) << sky;
    } else {
      EXPECT_EQ(xform.size(), turns) << c.north;
      EXPECT_EQ(sky.rfind(gensky + "\nskyfunc glow sky_mat", 0), 0u) << sky;
    }
  }
}

TEST_F(Builders, AFailingTurnLeavesNoSky) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 9, 0}}, {"sky_type", "sunny"}};
  ctx["used_north_angle"] = 30.0;
  fake.on("gensky").any_call().stdout_text("void light solar\n0\n0\n3 1 1 1\n");
  // gensky has already succeeded at this point. Its text must not be kept as the sky, because a
  // sky that isn't turned would look valid while its sun stands in the wrong direction.
  fake.on("xform").any_call().stderr_text("xform: bad transform\n").exit_code(1);
  EXPECT_EQ(error_of<KarvoException>([&] { create_illu_sky(ctx); }),
            "xform failed with exit code 1 while making the sky turned by the north angle: xform: bad transform");
  EXPECT_FALSE(ctx.contains("sky"));
  EXPECT_FALSE(fs::exists(tmp() / ILLU_SKY_FILE));
}

TEST_F(Builders, SkyMatrixThatDoesNotMatchTheWeatherFails) {
  struct Case {
    std::string what;
    std::function<void(testing::FakeAnswer)> answer;
    std::string wea;
    std::string message;
  };
  fs::path matrix = tmp() / plugin::SKY_MATRIX;
  std::string three_moments = recorded("weather.wea");
  // Cutting the recorded weather before its last moment leaves two, while the recorded matrix
  // still has three time steps. That mismatch is what the third case needs.
  std::string two_moments = three_moments.substr(0, three_moments.rfind("6 21 14.500"));
  // The second case leaves the fake's answer at its default, so the program ends well without
  // output. The last has a header and numbers but nowhere says how many time steps there are, and
  // the builder must refuse that instead of assuming a match.
  const std::vector<Case> cases = {
      {"an exit code",
       [](testing::FakeAnswer a) { a.stderr_text("gendaymtx: cannot open weather.wea\n").exit_code(2); }, three_moments,
       "gendaymtx failed with exit code 2 while making the sky matrix: gendaymtx: cannot open weather.wea"},
      {"no output", [](testing::FakeAnswer) {}, three_moments,
       "gendaymtx wrote nothing to " + matrix.string() + " while making the sky matrix (no error output)"},
      {"fewer weather moments than time steps",
       [](testing::FakeAnswer a) { a.stdout_file(fixture("radiance/sky_matrix/stdout")); }, two_moments,
       "gendaymtx wrote 3 time steps to " + matrix.string() + " for 2 weather moments."},
      {"no count of time steps", [](testing::FakeAnswer a) { a.stdout_text("#?RADIANCE\nFORMAT=ascii\n\n1 2 3\n"); },
       three_moments, "gendaymtx wrote no count of time steps to " + matrix.string() + " for 3 weather moments."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    write_file(tmp() / WEA_FILE, cases[i].wea);
    cases[i].answer(fake.on("gendaymtx").call(static_cast<int>(i)));
    // In the two mismatch cases gendaymtx has already written its output when the fault is found,
    // so the builder has to remove the matrix again for the check on the file to hold.
    EXPECT_EQ(failure([&] { create_sky_matrix(ctx); }, "sky_matrix_file_print", matrix), cases[i].message)
        << cases[i].what;
  }
  fs::remove(tmp() / WEA_FILE);
  EXPECT_EQ(failure([&] { create_sky_matrix(ctx); }, "sky_matrix_file_print", matrix),
            "No weather file " + (tmp() / WEA_FILE).string() + " for the sky matrix: the weather moments come first.");
  // The count is still that of the loop: a missing weather file is noticed before gendaymtx is
  // started.
  EXPECT_EQ(fake.calls("gendaymtx").size(), cases.size());
}

// What gendaymtx says while it succeeds reaches the log as warnings: a few lines each, many
// cut after ten with their count.
TEST_F(Builders, GendaymtxsMessagesAreWarningsInTheLog) {
  write_file(tmp() / WEA_FILE, recorded("weather.wea"));
  const auto bright = [](int day) { return fmt::format("gendaymtx: warning - unusually bright at 0.5 on 12-{}", day); };
  const struct {
    int lines;
    std::string last;
  } cases[] = {{0, ""}, {2, bright(2)}, {12, "Warning: gendaymtx wrote 12 lines of warnings in all"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string err;
    for (int day = 1; day <= cases[i].lines; ++day) err += bright(day) + "\n";
    fake.on("gendaymtx").call(static_cast<int>(i)).stdout_file(fixture("radiance/sky_matrix/stdout")).stderr_text(err);
    // The log grows with each run, so it is emptied first; otherwise the warnings of the round
    // before would be counted again.
    ctx.info_clear();
    create_sky_matrix(ctx);
    std::vector<std::string> warnings;
    for (const Json& line : ctx.get("log_text", Json::array()))
      if (line.get<std::string>().find("Warning") != std::string::npos) warnings.push_back(line);
    // Up to ten lines are logged one by one, and a longer output gets one more line with its
    // count. Two lines give 2 warnings, and twelve give 10 + 1 = 11.
    EXPECT_EQ(warnings.size(), static_cast<std::size_t>(std::min(cases[i].lines, 11))) << cases[i].lines;
    // Without warnings the list is empty, and front() and back() must not be called on it.
    if (cases[i].lines == 0) continue;
    EXPECT_TRUE(warnings.front().ends_with("Warning: " + bright(1))) << warnings.front();
    EXPECT_TRUE(warnings.back().ends_with(cases[i].last)) << warnings.back();
  }
}

// --- octrees ---

TEST_F(Builders, OctreeIsOconvOfTheSceneFilesThenTheExtraFiles) {
  std::vector<std::string> scene = scene_in(dir / "model");
  create_direct_sky_glow(ctx);
  std::string sky = (tmp() / DIRECT_SKY_FILE).string();
  fake.on("oconv").any_call().stdout_text("octree bytes");
  create_octree_mat(ctx, {sky});
  ASSERT_EQ(fake.calls("oconv").size(), 1u);
  // The order is fixed: the option, the project's scene files as listed, then the extra files. The
  // sky's full path is passed, not its bare name.
  EXPECT_EQ(fake.calls("oconv")[0].args, plus({"-f"}, plus(scene, {sky})));
  EXPECT_EQ(read_file(tmp() / plugin::OCTREE), "octree bytes");
  EXPECT_EQ(ctx.at("octree_print").get<std::string>().size(), 64u);
}

// The print is that of the octree's binary part and of the files it names, wherever RAYPATH
// finds them; oconv's command line in the header stays out.
TEST_F(Builders, OctreePrintCoversTheBodyAndTheNamedFilesNotTheHeader) {
  scene_in(dir / "model");
  write_file(fake.lib() / "pattern.cal", "A1 = 1;\n");
  // The fake's answer is set anew for each octree, and the print is read from the context, where
  // the next build overwrites it. It is therefore returned as a copy.
  auto print_of = [&](const std::string& octree) {
    fake.on("oconv").any_call().stdout_text(octree);
    create_octree_mat(ctx);
    return ctx.at("octree_print").get<std::string>();
  };
  const std::string octree = octree_header("oconv -f /here/scene.rad") + octree_body({"pattern.cal"});
  const std::string print = print_of(octree);
  EXPECT_EQ(print_of(octree_header("oconv -f /there/scene.rad") + octree_body({"pattern.cal"})), print)
      << "another folder in the command line";
  EXPECT_NE(print_of(octree_header("oconv -f /here/scene.rad") + octree_body({"other.cal"})), print)
      << "another file named";
  // The octree's own bytes are the same as at first; just the content of the file it names
  // differs. A print of the octree alone would miss this and let results of the old pattern pass
  // as current.
  write_file(fake.lib() / "pattern.cal", "A1 = 2;\n");
  EXPECT_NE(print_of(octree), print) << "the named file changed";
  const std::string changed = print_of(octree);
  // A named file that can't be found is no failure for the builder, but it must give a print of
  // its own, different from those of both earlier contents.
  fs::remove(fake.lib() / "pattern.cal");
  EXPECT_NE(print_of(octree), changed) << "the named file gone";
  EXPECT_NE(print_of(octree), print);
}

// The print looks the names up as the programs will: the work folder (where they run) first,
// then the library, then the RAYPATH that the process had.
TEST_F(Builders, OctreePrintLooksNamesUpInTheWorkFolderFirst) {
  scene_in(dir / "model");
  const fs::path work = dir / "work";
  const fs::path inherited = dir / "inherited";
  // Set for the length of this test, as the value that the process had before the builder puts its
  // own folders in front.
  testing::ScopedEnv raypath("RAYPATH", inherited.string());
  write_file(work / "pattern.cal", "A1 = 1;\n");
  write_file(fake.lib() / "pattern.cal", "A1 = 2;\n");
  write_file(inherited / "data.dat", "1\n");
  fake.on("oconv").any_call().stdout_text(octree_header("oconv -f scene.rad") +
                                          octree_body({"pattern.cal", "data.dat"}));
  const fs::path back = fs::current_path();
  // The current folder belongs to the whole process, not to the context, and the path is put back
  // at the end for the tests that follow.
  fs::current_path(work);
  auto print = [&] {
    create_octree_mat(ctx);
    return ctx.at("octree_print").get<std::string>();
  };
  const std::string first = print();
  EXPECT_EQ(fake.calls("oconv").back().raypath, ".:" + fake.lib().string() + ":" + inherited.string());
  // The same file name exists in two folders, and the steps from here on change one copy at a
  // time. The hidden copy must leave the print alone; a print that covered it would change
  // although the programs read nothing new.
  write_file(fake.lib() / "pattern.cal", "A1 = 3;\n");
  EXPECT_EQ(print(), first) << "the library's file is hidden by the work folder's";
  write_file(work / "pattern.cal", "A1 = 4;\n");
  const std::string changed = print();
  EXPECT_NE(changed, first) << "the work folder's file";
  fs::remove(work / "pattern.cal");
  const std::string library = print();
  EXPECT_NE(library, changed) << "the library's file in its place";
  // The same kind of change that had no effect before counts now, because the work folder's copy
  // is gone and the library's is the first one found.
  write_file(fake.lib() / "pattern.cal", "A1 = 5;\n");
  const std::string fifth = print();
  EXPECT_NE(fifth, library);
  write_file(inherited / "data.dat", "2\n");
  EXPECT_NE(print(), fifth) << "a file on the inherited RAYPATH";
  fs::current_path(back);
}

TEST_F(Builders, OctreeFailures) {
  fs::path octree = tmp() / plugin::OCTREE;
  auto build = [&] { create_octree_mat(ctx); };
  EXPECT_EQ(failure(build, "octree_print", octree),
            "The project lists no scene files (scene_files of the project section: None): the octree needs the "
            "paths of the materials and geometry files.");
  ctx.project()["scene_files"] = Json::array();
  // An empty list is refused as a missing one is. Here it is enough that the message names
  // scene_files.
  EXPECT_NE(failure(build, "octree_print", octree).find("scene_files"), std::string::npos);
  std::vector<std::string> scene = scene_in(dir / "model");
  fs::remove(scene[1]);
  EXPECT_EQ(failure(build, "octree_print", octree), "Scene file not found: " + scene[1]);
  // The list and the files are checked before oconv is started, so none of the faults up to here
  // shows up among its calls.
  EXPECT_TRUE(fake.calls("oconv").empty());
  scene_in(dir / "model");
  fake.on("oconv").any_call().stderr_text("oconv: fatal - bad scene\n").exit_code(1);
  EXPECT_EQ(failure(build, "octree_print", octree),
            "oconv failed with exit code 1 while making the scene octree: oconv: fatal - bad scene");
  // oconv leaves out the objects of a scene command that fails, warns and exits 0.
  fake.on("oconv").any_call().stdout_text("octree").exit_code(0).stderr_text(
      "sh: 1: cat: not found\noconv: warning - bad status from \"!cat part.rad\"\n");
  // Exit code 0 and a written octree aren't enough: the warning about the command's status makes
  // it a failure, and the octree without those objects must not stay. The message names the
  // current folder because relative paths in a scene command are resolved there.
  EXPECT_EQ(failure(build, "octree_print", octree),
            "oconv could not run the scene command \"!cat part.rad\" while making the scene octree (a program not "
            "found or a non-zero exit; it runs in " +
                fs::current_path().string() + "): sh: 1: cat: not found");
}

// --- failures of the builders' programs ---

// Whether `text` holds a byte that a terminal acts on: C0, DEL, C1 (as UTF-8) or invalid UTF-8.
bool unsafe_on_a_terminal(const std::string& text) {
  // The bytes are read as unsigned: as signed characters, those from 0x80 up would be negative and
  // fall under the first test, so valid text beyond ASCII would be refused. A line break counts as
  // unsafe as well, which means that a message that passes has a single line.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  if (text.find("\xC2\x9B") != std::string::npos) return true;  // C1's CSI
  std::size_t at = 0;
  // next_code_point moves `at` forward and gives U+FFFD for bytes that aren't valid UTF-8. A
  // replacement character that really stands in the text is therefore reported as well.
  while (at < text.size())
    if (karvo::core::next_code_point(text, at) == 0xFFFD) return true;
  return false;
}

// A program of a builder that fails with megabytes of binary error output, its own message
// after them or none: the failure names the program and what it was making and quotes the cause
// cut and printable; the log holds the program's command line and the whole output.
TEST_F(Builders, FailingProgramsAreQuotedShortAndLoggedWhole) {
  // Two mebibytes that run through the values 1 to 255 again and again, so control bytes and
  // invalid UTF-8 are both in it, but no zero byte. Once the line breaks are erased it is one long
  // line, and the program's own message can stand apart on a line of its own.
  std::string binary(2 << 20, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(1 + i % 255);
  std::erase_if(binary, [](char c) { return c == '\n' || c == '\r'; });
  const std::string logged_binary = utils::program_text(binary);
  // Scene, weather and sky are all in place, so each builder gets as far as its program and fails
  // there, not on a missing input.
  scene_in(dir / "model");
  write_file(tmp() / WEA_FILE, recorded("weather.wea"));
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 12, 0}}, {"sky_type", "overcast"}};
  struct Case {
    const char* program;
    std::function<void()> build;
    const char* making;
  };
  const std::vector<Case> cases = {
      {"gensky", [&] { create_illu_sky(ctx); }, "sky"},
      {"gendaymtx", [&] { create_sky_matrix(ctx); }, "sky matrix"},
      {"oconv", [&] { create_octree_mat(ctx); }, "scene octree"},
      {"oconv", [&] { create_octree_mat_wrf_base(ctx); }, "base scene octree"},
  };
  for (const bool with_message : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.program) + " making the " + c.making + (with_message ? ", its message" : ""));
      const std::string message_line = with_message ? std::string("\n") + c.program + ": fatal - bad input\n" : "";
      const std::string output = binary + message_line;
      write_file(dir / "error_output", output);
      // A new fake for each case keeps the answers apart, which matters for oconv because two of
      // the builders run it. The context must then be pointed at the new folder.
      FakeRadiance failing;
      failing.on(c.program).any_call().stderr_file(dir / "error_output").exit_code(2);
      ctx["env_raybin"] = failing.bin().string();
      ctx.info_clear();
      const std::string message = error_of<KarvoException>(c.build);
      const std::string start = std::string(c.program) + " failed with exit code 2 while making the " + c.making + ": ";
      EXPECT_EQ(message.substr(0, start.size()), start);
      // With a message of its own, the program's line must be quoted alone, although megabytes
      // stand before it. Without one, what is quoted comes from the binary output, and only its
      // length and its printable form are checked.
      if (with_message) {
        EXPECT_EQ(message.substr(start.size()), std::string(c.program) + ": fatal - bad input");
      }
      // The limit counts characters and size() counts bytes; a character takes up to four bytes in
      // UTF-8.
      EXPECT_LE(message.size(), start.size() + 4 * utils::MESSAGE_CHARS_MAX);
      EXPECT_FALSE(unsafe_on_a_terminal(message)) << message.substr(0, 400);
      const Json log = ctx.get("log_text", Json::array());
      // One entry for the command line and one for the output. Unlike the message, the second must
      // hold the output in full, in the printable form that program_text gives it.
      ASSERT_EQ(log.size(), 2u);
      EXPECT_NE(log[0].get<std::string>().find((failing.bin() / c.program).string()), std::string::npos) << log[0];
      EXPECT_TRUE(log[1].get<std::string>().ends_with("error: " + logged_binary + message_line));
    }
  }
}

// A scene command that fails with binary output: its command and its output quoted printable.
TEST_F(Builders, AFailingSceneCommandIsQuotedPrintable) {
  scene_in(dir / "model");
  // The escape byte ends at the bracket, which isn't a hex digit. The thousand x make the command
  // far longer than what may be quoted.
  const std::string command = "!printf '\x1b[2J' " + std::string(1000, 'x');
  // The scene files don't contain this command. The builder learns of it from oconv's warning
  // alone, so the text between the quotes there is what must be cut and made printable.
  write_file(dir / "error_output", "\x1b[2J\xff\xfe gone\noconv: warning - bad status from \"" + command + "\"\n");
  fake.on("oconv").any_call().stdout_text("octree").stderr_file(dir / "error_output");
  const std::string message = error_of<KarvoException>([&] { create_octree_mat(ctx); });
  // The command's 200 characters: 18 of its start, the escape counted by its four, then 182 x.
  const std::string start =
      "oconv could not run the scene command \"!printf '\\x1b[2J' " + std::string(182, 'x') + "…\" while making";
  EXPECT_EQ(message.substr(0, start.size()), start);
  EXPECT_TRUE(message.ends_with("): \\x1b[2J\\xff\\xfe gone")) << message;
  EXPECT_LE(message.size(), 600u);
  EXPECT_FALSE(unsafe_on_a_terminal(message)) << message;
  EXPECT_FALSE(fs::exists(tmp() / plugin::OCTREE));
}

// An octree that cannot be written is named with the cause; oconv is not run.
TEST_F(Builders, AnOctreeThatCannotBeWrittenIsNamed) {
  scene_in(dir / "model");
  // Removing the folder makes opening the output fail. The scene lies in another folder and
  // survives, so the failure can't come from a missing scene file.
  fs::remove_all(tmp());
  // The lambdas are wrapped in std::function because each lambda has a type of its own, while the
  // elements of a braced list must share one.
  for (const auto& [build, octree, making] :
       {std::tuple{std::function<void()>([&] { create_octree_mat(ctx); }), plugin::OCTREE, "scene octree"},
        std::tuple{std::function<void()>([&] { create_octree_mat_wrf_base(ctx); }), plugin::OCTREE_BASE,
                   "base scene octree"}}) {
    const std::string message = error_of<KarvoException>(build);
    const std::string start = std::string("Cannot write the ") + making + " " + (tmp() / octree).string() + ": ";
    EXPECT_EQ(message.substr(0, start.size()), start) << message;
    EXPECT_TRUE(message.ends_with("No such file or directory")) << message;
  }
  EXPECT_TRUE(fake.calls("oconv").empty());
}

TEST_F(Builders, BaseOctreeHoldsNoObjects) {
  // No scene files are set up here: the base octree must be built without them.
  fake.on("oconv").any_call().stdout_text("empty octree");
  create_octree_mat_wrf_base(ctx);
  std::vector<testing::FakeCall> calls = fake.calls("oconv");
  ASSERT_EQ(calls.size(), 1u);
  // The single dash makes oconv read the scene from its standard input, which is empty, so the
  // octree has no objects in it.
  EXPECT_EQ(calls[0].args, Args{"-"});
  EXPECT_EQ(calls[0].input, "");
  EXPECT_EQ(read_file(tmp() / plugin::OCTREE_BASE), "empty octree");
  EXPECT_EQ(ctx.at("wrf_base_octree_print").get<std::string>().size(), 64u);
}

// --- weather moments ---

// An EPW file of `place` whose hourly lines for 21 and 22 June carry direct 10 × hour and
// diffuse the hour.
std::string small_epw() {
  // Place, coordinates, zone and elevation differ from the project's on purpose, so a value taken
  // from the file's header would show in the WEA header. The data lines are of 2005 while the runs
  // are in 2017, so moments must be matched by month and day, not by year.
  std::string text = "LOCATION,Elsewhere,,XXX,TMY,0,10.00,20.00,2.0,100.0\nDESIGN CONDITIONS,0\n";
  for (int day : {21, 22})
    for (int hour = 1; hour <= 24; ++hour)
      text += fmt::format("2005,6,{},{},60,A7,20.0,10.0,50,100000,0,0,0,0,{},{}\n", day, hour, 10 * hour, hour);
  return text;
}

// The WEA format counts longitude and zone meridian west, as gensky does: 8.55 east is -8.55, and
// 60 minutes give -15.00.
const std::string kMannheimHeader =
    "place Mannheim\nlatitude 49.52\nlongitude -8.55\ntime_zone -15.00\nsite_elevation 10.0\n"
    "weather_data_file_units 1\n";

class WeatherBuilders : public Builders {
 protected:
  WeatherBuilders() {
    write_file(dir / "site.epw", small_epw());
    ctx.project()["weather_file"] = (dir / "site.epw").string();
    // One day, 21 June, with all its hours open and a step of an hour. The tests merge their own
    // keys over this, so a case lists just what differs.
    ctx["scale"] = {{"start_date", {2017, 6, 21, 0, 0}},
                    {"actual_end_date", {2017, 6, 21, 0, 0}},
                    {"start_hour", {2017, 1, 1, 0, 0}},
                    {"actual_end_hour", {2017, 1, 1, 23, 59}},
                    {"time_step", 60}};
  }

  // The data lines of the WEA file, after checking its header and that WEAPK holds the same
  // moments with its fingerprint.
  std::vector<std::string> moments() {
    std::string wea = read_file(tmp() / WEA_FILE);
    EXPECT_EQ(wea.substr(0, kMannheimHeader.size()), kMannheimHeader);
    std::vector<std::string> lines;
    std::size_t at = kMannheimHeader.size();
    // A line counts once its line break is found, so text after the last break would not be
    // collected and the sizes below would differ.
    for (std::size_t end; (end = wea.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(wea.substr(at, end - at));
    std::vector<utils::FullLine> full = utils::load_full_climate((tmp() / plugin::WEAPK).string());
    EXPECT_EQ(full.size(), lines.size());
    // The two rfind calls cut off the last two fields: "6 21 8.500 90 9" becomes "6 21 8.500".
    // Radiation is left out here because the two files may differ in it at night. The double bound
    // keeps the loop within both lists when their sizes disagree.
    for (std::size_t i = 0; i < full.size() && i < lines.size(); ++i)
      EXPECT_EQ(lines[i].substr(0, lines[i].rfind(' ', lines[i].rfind(' ') - 1)),
                fmt::format("{} {} {:.3f}", full[i].month, full[i].day, full[i].hour));
    // The print covers the bytes of the WEAPK file, not those of the WEA file, so it also reacts
    // to what just the former stores.
    EXPECT_EQ(ctx.at("wdata_print"), sha256(read_file(tmp() / plugin::WEAPK)));
    return lines;
  }
};

TEST_F(WeatherBuilders, EpwMomentsOfTheRunsPeriodAtTheProjectsLocation) {
  struct Case {
    std::string kind;
    Json scale;
    std::vector<std::string> lines;
  };
  // SEOCC takes the daily hours on both days, two moments each. WAHR runs straight through
  // midnight from 22:00 to 1:59, and WRFCOM follows the schedule row, 10:00 to 11:59 on 22 June.
  // At night the WEA file gets direct 0 but keeps the diffuse value: hour 23 gives "22.500 0 23"
  // although the EPW line says 230.
  const std::vector<Case> cases = {
      {"SE", Json::object(), {}},
      {"SEOCC",
       {{"actual_end_date", {2017, 6, 22, 0, 0}},
        {"start_hour", {2017, 1, 1, 8, 0}},
        {"actual_end_hour", {2017, 1, 1, 9, 59}}},
       {"6 21 8.500 90 9", "6 21 9.500 100 10", "6 22 8.500 90 9", "6 22 9.500 100 10"}},
      {"WAHR",
       {{"start_date", {2017, 6, 21, 22, 0}}, {"actual_end_date", {2017, 6, 22, 1, 59}}},
       {"6 21 22.500 0 23", "6 21 23.500 0 24", "6 22 0.500 0 1", "6 22 1.500 0 2"}},
      {"WRFCOM", Json::object(), {"6 22 10.500 110 11", "6 22 11.500 120 12"}},
  };
  ctx["pref"] = {{"complex_period", {{6, 22, 6, 22, 10, 0, 11, 59}}}};
  Json scale = ctx.at("scale");
  for (const Case& c : cases) {
    ctx["values_to_calculate"] = c.kind;
    // Each case starts from the saved scale, because update() would otherwise leave the dates and
    // hours of the case before in place.
    ctx["scale"] = scale;
    ctx["scale"].update(c.scale);
    epw_to_wea_replace_location(ctx);
    std::vector<std::string> lines = moments();
    if (c.kind == "SE") {
      ASSERT_EQ(lines.size(), 24u) << "every hour of 21 June";
      EXPECT_EQ(lines.front(), "6 21 0.500 0 1");
      EXPECT_EQ(lines[8], "6 21 8.500 90 9");
      EXPECT_EQ(lines.back(), "6 21 23.500 0 24");
    } else {
      EXPECT_EQ(lines, c.lines) << c.kind;
    }
    // The record keeps the file's direct radiation, the night's included.
    for (const utils::FullLine& row : utils::load_full_climate((tmp() / plugin::WEAPK).string()))
      EXPECT_EQ(row.direct, std::lround(10 * (row.hour + 0.5))) << c.kind << " " << row.hour;
  }
}

TEST_F(WeatherBuilders, ClearSkyMomentsAtTheScalesTimeStep) {
  struct Case {
    void (*builder)(Ctx&);
    Json scale;
    std::vector<std::string> lines;
  };
  // These moments lie at the start of each step, 8.000 and not 8.500 as with an EPW file. Direct
  // and diffuse are both 200, and direct falls to 0 at night. The end is left out: 10:00 to 11:00
  // in steps of 30 minutes gives 10.000 and 10.500, but not 11.000.
  const std::vector<Case> cases = {
      {create_clear_weather_occupancy,
       {{"actual_end_date", {2017, 6, 22, 0, 0}},
        {"start_hour", {2017, 1, 1, 8, 0}},
        {"actual_end_hour", {2017, 1, 1, 9, 59}}},
       {"6 21 8.000 200 200", "6 21 9.000 200 200", "6 22 8.000 200 200", "6 22 9.000 200 200"}},
      {create_clear_weather_no_occ,
       {{"start_date", {2017, 6, 21, 22, 0}}, {"actual_end_date", {2017, 6, 22, 1, 59}}},
       {"6 21 22.000 0 200", "6 21 23.000 0 200", "6 22 0.000 0 200", "6 22 1.000 0 200"}},
      {create_clear_weather_complex, {{"time_step", 30}}, {"6 22 10.000 200 200", "6 22 10.500 200 200"}},
  };
  ctx["pref"] = {{"complex_period", {{6, 22, 6, 22, 10, 0, 11, 0}}}};
  // The clear-sky builders must do without a weather file, so the one from the fixture is taken
  // away.
  ctx.project().erase("weather_file");
  Json scale = ctx.at("scale");
  for (const Case& c : cases) {
    ctx["scale"] = scale;
    ctx["scale"].update(c.scale);
    c.builder(ctx);
    EXPECT_EQ(moments(), c.lines);
  }
}

TEST_F(WeatherBuilders, NorthAngleTurnsTheStoredAzimuths) {
  auto azimuths = [&](double north) {
    ctx["used_north_angle"] = north;
    create_clear_weather_occupancy(ctx);
    std::vector<double> out;
    for (const utils::FullLine& line : utils::load_full_climate((tmp() / plugin::WEAPK).string()))
      out.push_back(line.azimuth);
    return out;
  };
  std::vector<double> plain = azimuths(0.0);
  std::string plain_print = ctx.at("wdata_print");
  std::vector<double> turned = azimuths(90.0);
  ASSERT_EQ(plain.size(), turned.size());
  // A north angle of 90 degrees must add a quarter turn to each azimuth. pi_range folds the
  // remainder, so a stored azimuth that wrapped round by a full turn still gives a difference near
  // zero.
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_NEAR(utils::pi_range(turned[i] - plain[i] - std::numbers::pi / 2), 0.0, 1e-12);
  // Moments and radiation are the same in both runs; the azimuths alone must change the print, or
  // results for another north angle would be taken as current.
  EXPECT_NE(ctx.at("wdata_print"), plain_print);
}

TEST_F(WeatherBuilders, WeatherFaults) {
  struct Case {
    std::string what;
    std::function<void()> change;
    void (*builder)(Ctx&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no weather file", [&] { ctx.project().erase("weather_file"); }, epw_to_wea_replace_location,
       "Weather file not defined."},
      {"a kind without weather", [&] { ctx["values_to_calculate"] = "DF"; }, epw_to_wea_replace_location,
       "No weather period for the calculation kind 'DF': the weather file serves the sun-exposure, irradiance "
       "and watt-reduction-factor kinds."},
      {"a schedule kind without schedule", [&] { ctx["values_to_calculate"] = "SECOM"; }, epw_to_wea_replace_location,
       "No schedule in the preference complex_period (None): a schedule kind needs a list of rows [start month, "
       "start day, end month, end day, start hour, start minute, end hour, end minute]."},
      {"an empty schedule",
       [&] {
         ctx["pref"] = {{"complex_period", Json::array()}};
       },
       create_clear_weather_complex,
       "No schedule in the preference complex_period ([]): a schedule kind needs a list of rows [start month, "
       "start day, end month, end day, start hour, start minute, end hour, end minute]."},
      {"a period not yet settled", [&] { ctx["scale"].erase("actual_end_date"); }, create_clear_weather_no_occ,
       "The scale section has no 'actual_end_date': the project must be loaded before the scene is built."},
      {"a project without location", [&] { ctx.project().erase("latitude"); }, create_clear_weather_occupancy,
       "The project section has no 'latitude': the project must be loaded before the scene is built."},
  };
  // A copy of the settled context. It is put back before each case, so a case shows the effect of
  // its own change alone.
  Json saved = ctx.data();
  for (const Case& c : cases) {
    ctx.data() = saved;
    c.change();
    EXPECT_EQ(failure([&] { c.builder(ctx); }, "wdata_print", tmp() / plugin::WEAPK), c.message) << c.what;
  }
  ctx.data() = saved;
  // Here a missing north angle is an error, a KeyError with the bare key as its message, whereas
  // create_illu_sky takes the same gap as no turn. The context is restored first, so nothing else
  // is missing.
  ctx.erase("used_north_angle");
  EXPECT_EQ(error_of<core::KeyError>([&] { epw_to_wea_replace_location(ctx); }), "used_north_angle");
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
