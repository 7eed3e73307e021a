// The failure of a fan-out as `pool_function` raises it: its KarvoException message
// ("Error in pool_function (<name>), see log for trace.") and, for the launcher's failure
// text, each failed target with the log lines its worker reported. The log keeps the lines too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "karvo/core/pyvalue.hpp"
#include "karvo/plugin/exceptions.hpp"

namespace karvo::utils {

struct FailedTarget {
  std::size_t index = 0;           // in the targets list
  core::Json target;               // the target as handed to the worker
  std::vector<std::string> lines;  // its report's log lines, without time or prefix
};

class PoolFailure : public plugin::KarvoException {
 public:
  PoolFailure(const std::string& message, std::vector<FailedTarget> failed)
      : KarvoException(message), failed_(std::move(failed)) {}
  const std::vector<FailedTarget>& failed() const noexcept { return failed_; }

 private:
  std::vector<FailedTarget> failed_;
};

}  // namespace karvo::utils
