// The interpolation driver of the textures: the worked cases of the radial basis and of the
// linear step with nearest borders, the fall-backs with their log lines, and the sensor limit
// of the radial basis against a recorded texture.
#include <gtest/gtest.h>

#include "huemap_fixture.hpp"

namespace karvo::genimages {
namespace {

using core::Json;
using testing::rectangle_list;
using testing::SensorAt;
using testing::surface_report;
using testing::TextureRun;

struct Driven {
  std::optional<Eigen::VectorXd> values;
  std::vector<std::string> lines;
  std::string algorithm;
};

// Runs the driver on these sensors (in a 10 x 10 rectangle) at the given places.
Driven drive(const std::vector<SensorAt>& sensors, const std::vector<std::array<double, 2>>& places,
             Json pref = Json::object()) {
  TextureRun run(pref);
  utils::Report report = surface_report("Roof");
  Huemap map(run.ctx, report);
  map.sensors = rectangle_list(10, 10, sensors);
  Eigen::MatrixX2d grid(static_cast<Eigen::Index>(places.size()), 2);
  for (std::size_t k = 0; k < places.size(); ++k) grid.row(static_cast<Eigen::Index>(k)) << places[k][0], places[k][1];
  map.pixel_matrix = grid;
  map._calculate_pixel_values_2D_interpolation();
  return {map.pixel_values, report.infos, map.algorithm};
}

void expect_values(const Driven& d, const std::vector<double>& want, const std::string& what) {
  ASSERT_TRUE(d.values) << what;
  ASSERT_EQ(d.values->size(), static_cast<Eigen::Index>(want.size())) << what;
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR((*d.values)[static_cast<Eigen::Index>(k)], want[k], 1e-9 * std::max(1.0, std::abs(want[k])))
        << what << " at place " << k;
}

const std::vector<SensorAt> THREE = {{0, 0, 0}, {1, 0, 10}, {0, 1, 20}};

TEST(HuemapInterpolation, WorkedCases) {
  struct Case {
    const char* what;
    std::vector<SensorAt> sensors;
    std::vector<std::array<double, 2>> places;
    Json pref;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"two sensors, radial basis",
       {{0, 0, 100}, {4, 0, 300}},
       {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {8, 0}, {-2, 0}, {2, 3}},
       Json::object(),
       {100, 150, 200, 300, 300, 100, 200}},
      {"three sensors, radial basis", THREE, {{0.25, 0.25}}, Json::object(), {6.36207280254542}},
      {"three sensors, linear inside and nearest outside the hull",
       THREE,
       {{0.25, 0.25}, {2, 0}},
       {{"algorithm", "linear_nn"}},
       {7.5, 10}},
      {"threshold 0.5: an inside value above half the maximum takes the nearest",
       THREE,
       {{0.1, 0.6}, {0.25, 0.25}},
       {{"algorithm", "linear_nn"}, {"linear_threshold", 0.5}},
       {20, 7.5}},
      // Outside the hull the nearest value holds also for a threshold of 2 or more and for a
      // largest value of 0 or less, where 2 x max_value would otherwise stay.
      {"threshold 2", THREE, {{2, 0}, {0, 3}}, {{"algorithm", "linear_nn"}, {"linear_threshold", 2.0}}, {10, 20}},
      {"negative values",
       {{0, 0, -30}, {1, 0, -20}, {0, 1, -10}},
       {{2, 0}, {0.25, 0.25}},
       {{"algorithm", "RBF"}},
       {-20, -22.5}},
  };
  for (const auto& c : cases) {
    const Driven d = drive(c.sensors, c.places, c.pref);
    expect_values(d, c.want, c.what);
    EXPECT_TRUE(d.lines.empty()) << c.what << ": " << (d.lines.empty() ? "" : d.lines[0]);
  }
}

TEST(HuemapInterpolation, FallBacksAndTheirLines) {
  const std::vector<std::array<double, 2>> places = {{0.2, 0}, {0.9, 0}};
  struct Case {
    const char* what;
    std::vector<SensorAt> sensors;
    Json pref;
    std::vector<double> want;
    std::vector<std::string> lines;  // "TRACE" stands for the error's line
    const char* algorithm;
  };
  const std::vector<Case> cases = {
      {"radial basis fails (two sensors at one point), linear succeeds",
       {{0, 0, 1}, {0, 0, 2}, {1, 0, 3}, {0, 1, 4}},
       Json::object(),
       {},
       {"Roof : Error in image generation", "LinAlgError: Matrix is singular.",
        "Roof : RBF not possible, switching to linear_nn algorithm"},
       "linear_nn"},
      {"radial basis and linear fail (two sensors at one point of a line)",
       {{0, 0, 1}, {0, 0, 2}, {1, 0, 3}},
       Json::object(),
       {1, 3},
       {"Roof : Error in image generation", "LinAlgError: Matrix is singular.",
        "Roof : RBF not possible, switching to linear_nn algorithm", "Roof : ignoring some linear interpolation error",
        "Roof : trying nearest value algorithm"},
       "linear_nn"},
      {"linear with two sensors",
       {{0, 0, 1}, {1, 0, 3}},
       {{"algorithm", "linear_nn"}},
       {1, 3},
       {"Roof : ignoring some linear interpolation error", "Roof : trying nearest value algorithm"},
       "linear_nn"},
      {"linear with sensors on a line",
       {{0, 0, 1}, {0.5, 0, 2}, {1, 0, 3}},
       {{"algorithm", "rbf "}},
       {1, 3},
       {"Roof : ignoring some linear interpolation error", "Roof : trying nearest value algorithm"},
       "rbf "},
  };
  for (const auto& c : cases) {
    const Driven d = drive(c.sensors, places, c.pref);
    if (!c.want.empty()) expect_values(d, c.want, c.what);
    EXPECT_TRUE(d.values) << c.what;
    EXPECT_EQ(d.lines, c.lines) << c.what;
    EXPECT_EQ(d.algorithm, c.algorithm) << c.what;
  }
}

TEST(HuemapInterpolation, RadialBasisBeyondItsBudgetFallsBack) {
  // 11 600 sensors, the sensor limit lifted: the radial-basis matrix would exceed 1 GiB, so the
  // linear step runs.
  std::vector<SensorAt> many;
  for (int i = 0; i < 116; ++i)
    for (int j = 0; j < 100; ++j) many.push_back({i * 0.08 + 0.01, j * 0.09 + 0.01 * (i % 3), double(i + j)});
  const Driven d = drive(many, {{5, 5}}, {{"rbf_max_sensors", 20000}});
  ASSERT_GE(d.lines.size(), 3u);
  EXPECT_EQ(d.lines[0], "Roof : Error in image generation");
  EXPECT_EQ(d.lines[1].rfind("MemoryError: ", 0), 0u) << d.lines[1];
  EXPECT_NE(d.lines[1].find("budget"), std::string::npos) << d.lines[1];
  EXPECT_EQ(d.lines.back(), "Roof : RBF not possible, switching to linear_nn algorithm");
  EXPECT_TRUE(d.values);
}

// 384 sensors on a jittered 0.5 m grid of a 12 m x 8 m rectangle, the values of a quadratic.
std::vector<SensorAt> jittered_grid() {
  std::vector<SensorAt> sensors;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 16; ++j)
      sensors.push_back({0.25 + 0.5 * i + 0.05 * ((i * 7 + j * 3) % 5 - 2),
                         0.25 + 0.5 * j + 0.05 * ((i * 3 + j * 5) % 5 - 2),
                         100.0 * (i * i + 2 * j * j) / (23 * 23 + 2 * 15 * 15)});
  return sensors;
}

// The texture's bytes and the report's lines of the jittered grid under these preferences.
std::pair<std::string, std::vector<std::string>> grid_texture(const Json& pref) {
  TextureRun run(pref);
  const std::string name = testing::write_rectangle_report(run.dir.path(), "Roof", 12, 8, jittered_grid());
  utils::Report report = surface_report("Roof", name);
  Huemap(run.ctx, report).create_image();
  if (!report.value.contains("texture")) return {"", report.infos};
  return {testing::read_file(run.texture("Roof.png")), report.infos};
}

TEST(HuemapInterpolation, SensorLimitOfTheRadialBasis) {
  // Up to the limit the texture is the recorded radial-basis one; above it the linear step
  // makes it, after the fall-back's lines.
  const std::string recorded = testing::read_file(testing::fixture("textures/rbf_jittered_grid.png"));
  const std::string linear = grid_texture({{"algorithm", "linear_nn"}}).first;
  ASSERT_FALSE(linear.empty());
  ASSERT_NE(linear, recorded);
  const std::vector<std::string> done = {"Roof : texture done"};
  const std::vector<std::string> fell_back = {
      "Roof : Error in image generation",
      "MemoryError: the radial basis of 384 sensors is beyond the preference rbf_max_sensors (383)",
      "Roof : RBF not possible, switching to linear_nn algorithm", "Roof : texture done"};
  struct Case {
    const char* what;
    Json pref;
    const std::string& texture;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"default limit", Json::object(), recorded, done},
      {"limit at the sensor count", {{"rbf_max_sensors", 384}}, recorded, done},
      {"limit one below", {{"rbf_max_sensors", 383}}, linear, fell_back},
  };
  for (const auto& c : cases) {
    const auto [texture, lines] = grid_texture(c.pref);
    EXPECT_TRUE(texture == c.texture) << c.what << ": the texture differs";
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

}  // namespace
}  // namespace karvo::genimages
