// The annual sky's subdivision and the turn of the skies by the north angle, with the fake
// Radiance: what the receiver and gendaymtx are given, and how gensky's sky is turned.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/plugin/exceptions.hpp"
#include "support/ctx.hpp"
#include "support/fake_radiance.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;

namespace karvo::dizuruvi_davudurare {
namespace {

using testing::read_file;
using testing::write_file;
using Args = std::vector<std::string>;

// The skies are built from one mutable context. A test changes a key such as used_north_angle
// between calls and reads the files under tmp() or the arguments the fake programs recorded.
class SkyOrientation : public ::testing::Test {
 protected:
  SkyOrientation()
      : ctx(Json{{"prefered_tmp", (dir / "top").string()},
                 {"env_raybin", fake.bin().string()},
                 {"env_raylib", fake.lib().string()},
                 {"values_to_calculate", "WA"},
                 {"used_north_angle", 0.0},
                 {"pref", Json::object()},
                 {"project", {{"location", "Mannheim"}, {"latitude", 49.52}, {"longitude", 8.55}, {"tz", 60}}}}) {}

  fs::path tmp() const { return ctx.tmp(); }

  // These two must stay declared before ctx: members are initialized in declaration order, and the
  // initializer of ctx already reads the paths of dir and fake.
  testing::FakeRadiance fake;
  testing::TempDir dir;
  Ctx ctx;
};

// An absent preference means subdivision 2, and the real 4.0 counts as 4 and is written without
// decimals. The receiver's h=r number and the -m of gendaymtx must agree, because the coefficients
// traced to the receiver's patches are later multiplied by that sky matrix.
TEST_F(SkyOrientation, ReceiverAndSkyMatrixTakeTheSameSubdivision) {
  const struct {
    Json pref;  // null: not set
    const char* mf;
  } cases[] = {{nullptr, "2"}, {1, "1"}, {2, "2"}, {4, "4"}, {4.0, "4"}};
  fs::create_directories(tmp());
  write_file(tmp() / WEA_FILE, read_file(testing::fixture("radiance/weather.wea")));
  fake.answer_from_fixture("gendaymtx", testing::fixture("radiance/sky_matrix"));
  for (const auto& c : cases) {
    if (c.pref.is_null())
      ctx["pref"].erase(SKY_SUBDIVISION_PREF);
    else
      ctx["pref"][SKY_SUBDIVISION_PREF] = c.pref;
    create_sky_glow(ctx);
    const std::string receiver = read_file(tmp() / SKY_RECEIVER_FILE);
    EXPECT_NE(receiver.find(std::string("#@rfluxmtx h=r") + c.mf + " u=Y\nvoid glow sky_glow"), std::string::npos)
        << c.pref << "\n"
        << receiver;
    create_sky_matrix(ctx, true);
    EXPECT_EQ(fake.calls("gendaymtx").back().args,
              (Args{"-m", c.mf, "-O1", "-g", "0.2", "0.2", "0.2", "-r", "0", WEA_FILE}))
        << c.pref;
  }
}

TEST_F(SkyOrientation, OtherSubdivisionsAreRefused) {
  // 3, 0 and 8 are outside the set and 2.5 is not whole. "2", true and [2] are refused for their
  // type, so true does not pass as 1.
  for (const Json& value : {Json(3), Json(0), Json(8), Json(2.5), Json("2"), Json(true), Json::array({2})}) {
    ctx["pref"][SKY_SUBDIVISION_PREF] = value;
    const std::string expected =
        "The preference sky_subdivision is the Reinhart subdivision of the annual sky, 1, 2 "
        "or 4, not " +
        core::repr(value) + ".";
    EXPECT_EQ(testing::error_of<plugin::KarvoException>([&] { create_sky_glow(ctx); }), expected);
    EXPECT_EQ(testing::error_of<plugin::KarvoException>([&] { gendaymtx_command(ctx, false); }), expected);
    EXPECT_FALSE(valid_sky_subdivision(value)) << value;
  }
  // The value is refused before a program starts, so the journal of the fake programs is still
  // empty after seven values.
  EXPECT_TRUE(fake.journal().empty());
}

// gendaymtx -r turns counter-clockwise seen from above, the north angle clockwise.
TEST_F(SkyOrientation, SkyMatrixTurnsAgainstGendaymtxsSense) {
  // The turn is the negated angle in its shortest form: 37.5 gives -37.5, and 0.0 gives 0, not -0.
  // The option stays in the list even for no turn.
  for (const auto& [north, turn] : {std::pair{90.0, "-90"}, {-120.0, "120"}, {37.5, "-37.5"}, {0.0, "0"}}) {
    ctx["used_north_angle"] = north;
    const Args args = gendaymtx_command(ctx, false).args;
    // With false the list is one shorter than the ten arguments checked above, which fits the same
    // list without -O1 and puts -r at index 6 and its angle at 7.
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[6], "-r");
    EXPECT_EQ(args[7], turn) << north;
  }
}

// The illuminance picture's sky: gensky's output through xform -rz, then the glows.
TEST_F(SkyOrientation, IlluminanceSkyIsTurnedByTheNorthAngle) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 9, 0}}, {"sky_type", "sunny"}};
  const std::string gensky = "void light solar\n0\n0\n3 1 1 1\n\nsolar source sun\n0\n0\n4 0.5 -0.5 0.7 0.5\n";
  // Only the sign of the sun's x differs from the gensky text, enough to tell which of the two
  // reached the sky file. It is a fixed answer for every angle, so the test checks the angle
  // handed to xform, not the geometry.
  const std::string turned = "void light solar\n0\n0\n3 1 1 1\n\nsolar source sun\n0\n0\n4 -0.5 -0.5 0.7 0.5\n";
  fake.on("gensky").any_call().stdout_text(gensky);
  fake.on("xform").any_call().stdout_text(turned);
  // An angle of zero and an absent one both skip xform and keep gensky's text as it is; the
  // integer -90 is accepted like a real.
  const struct {
    Json north;  // null: no used_north_angle
    const char* turn;
  } cases[] = {{40.0, "-40"}, {-90, "90"}, {0.0, nullptr}, {nullptr, nullptr}};
  // The fake keeps its calls over all cases, so this counts the turns expected so far: it ends at
  // 2, and the last two cases must not raise it.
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
      ASSERT_EQ(xform.size(), ++turns) << c.north;
      EXPECT_EQ(xform.back().args, (Args{"-rz", c.turn}));
      EXPECT_EQ(xform.back().input, gensky);
      EXPECT_EQ(sky.rfind(turned + "\nskyfunc glow sky_mat", 0), 0u) << sky;
    } else {
      EXPECT_EQ(xform.size(), turns) << c.north;
      EXPECT_EQ(sky.rfind(gensky + "\nskyfunc glow sky_mat", 0), 0u) << sky;
    }
  }
}

// gensky succeeds here and only xform fails. Its error output ends up in the exception without the
// final line break.
TEST_F(SkyOrientation, AFailingTurnLeavesNoSky) {
  ctx.project()["sky"] = {{"date", {2017, 6, 21, 9, 0}}, {"sky_type", "sunny"}};
  ctx["used_north_angle"] = 30.0;
  fake.on("gensky").any_call().stdout_text("void light solar\n0\n0\n3 1 1 1\n");
  fake.on("xform").any_call().stderr_text("xform: bad transform\n").exit_code(1);
  EXPECT_EQ(testing::error_of<plugin::KarvoException>([&] { create_illu_sky(ctx); }),
            "xform failed with exit code 1: xform: bad transform");
  // This is the context's own top-level key, not the project's sky set above. Neither it nor the
  // file may exist after a failed turn, or a later step could take an unturned sky for a finished
  // one.
  EXPECT_FALSE(ctx.contains("sky"));
  EXPECT_FALSE(fs::exists(tmp() / ILLU_SKY_FILE));
}

}  // namespace
}  // namespace karvo::dizuruvi_davudurare
