// The recorded weather of the annual tests with the real Radiance programs: three summer hours
// at Mannheim, as the WEA file the sky matrix is made of and as the weather record.
#pragma once

#include <filesystem>

#include "karvo/dizuruvi_davudurare/calculation_parts/calculation_parts.hpp"
#include "karvo/plugin/constants.hpp"
#include "karvo/utils/climafile.hpp"
#include "support/tempdir.hpp"

namespace karvo::dizuruvi_davudurare {

// Writes both into the working folder `tmp`.
inline void write_recorded_weather(const std::filesystem::path& tmp) {
  testing::write_file(tmp / WEA_FILE, testing::read_file(testing::fixture("radiance/weather.wea")));
  utils::Weather weather;
  weather.latitude = 49.52;
  weather.longitude = -8.55;
  weather.tz = 1;
  weather.lines = {utils::WLine(6, 21, 10.5, 650, 180), utils::WLine(6, 21, 12.5, 800, 150),
                   utils::WLine(6, 21, 14.5, 300, 250)};
  weather.dump_full_climate((tmp / plugin::WEAPK).string());
}

}  // namespace karvo::dizuruvi_davudurare
