// The failure of a fan-out as `pool_function` raises it: its KarvoException message
// ("Error in pool_function (<name>), see log for trace.") and, for the launcher's failure
// text, the worker's name, each failed target with the log lines its worker reported and the
// reason a pool that ended early gave. The log keeps the lines too.
#pragma once

#include <optional>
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
  PoolFailure(const std::string& message, std::string worker, std::vector<FailedTarget> failed,
              std::optional<std::string> reason)
      : KarvoException(message), worker_(std::move(worker)), failed_(std::move(failed)), reason_(std::move(reason)) {}
  // The worker operation's name, for instance calculate_surface.
  const std::string& worker() const noexcept { return worker_; }
  const std::vector<FailedTarget>& failed() const noexcept { return failed_; }
  // Why the pool itself ended before every target reported, when it did.
  const std::optional<std::string>& reason() const noexcept { return reason_; }

 private:
  std::string worker_;
  std::vector<FailedTarget> failed_;
  std::optional<std::string> reason_;
};

}  // namespace karvo::utils
