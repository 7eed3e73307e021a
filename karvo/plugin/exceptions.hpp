// The error the plug-in layers raise for faults of a run that a user can act on.
#pragma once

#include <string>

#include "karvo/core/errors.hpp"

namespace karvo::plugin {

// One message, shown to the user as it stands.
class KarvoException : public core::Error {
 public:
  explicit KarvoException(const std::string& message) : core::Error(message) {}
  const char* kind() const noexcept override { return "KarvoException"; }
};

}  // namespace karvo::plugin
