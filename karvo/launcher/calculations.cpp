/*
 * Builds the table of calculations once, on first use, and answers code lookups and the code
 * listing by walking it, so the order of its entries decides both.
 */
#include "karvo/launcher/calculations.hpp"

#include <algorithm>

namespace karvo::launcher {

const std::vector<Calculation>& calculations() {
  static const std::vector<Calculation> table = {
      sun_exposure_calculation(),
      daylight_factor_calculation(),
      illuminance_calculation(),
      sky_view_factor_calculation(),
      annual_illuminance_calculation(),
  };
  return table;
}

// The pointer leads into the static table, so callers must not delete it; were a code listed
// twice, the earlier entry would win.
const Calculation* find_calculation(const std::string& code) {
  for (const auto& calculation : calculations())
    if (std::find(calculation.codes.begin(), calculation.codes.end(), code) != calculation.codes.end())
      return &calculation;
  return nullptr;
}

std::vector<std::string> available_codes() {
  std::vector<std::string> codes;
  for (const auto& calculation : calculations())
    codes.insert(codes.end(), calculation.codes.begin(), calculation.codes.end());
  return codes;
}

}  // namespace karvo::launcher
