// Plain words for people where a failure would otherwise reach the terminal as an exception's
// kind and text (KeyError, TypeError, ValueError …): project loading's failures that are no
// message of its own, and the option values of `karvo legend`. The log keeps the original text.
#pragma once

#include <exception>
#include <string>

#include "karvo/core/errors.hpp"
#include "karvo/core/pyvalue.hpp"

namespace karvo::launcher {

// The terminal line for `error`, raised by project loading on the context dictionary `dico`
// (as the launcher built it, before loading): which entry is wrong and what it holds or lacks,
// found by going over the entries that loading reads in its order; else the error's message
// after "Project loading failed: ", without its kind.
std::string loading_failure_words(const core::Json& dico, const std::exception& error);

// A value of a `karvo legend` option that the tool cannot use; the message names the option.
class BadOption : public core::Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "BadOption"; }
};

// The value of -m: a number. BadOption: "-m needs a number, not "abc"".
double option_number(const std::string& option, const std::string& value);
// The value of -log or -n: a whole number from `least`.
int option_whole_number(const std::string& option, const std::string& value, int least, const char* meaning);

}  // namespace karvo::launcher
