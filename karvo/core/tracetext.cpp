/*
 * Rethrows a stored exception so that the catch clauses can sort it by type and build its text.
 */
#include "karvo/core/tracetext.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "karvo/core/errors.hpp"

namespace karvo::core {

std::string type_name_of(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free; if it fails, the raw type name is
  // returned.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

std::string error_text(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return std::string(e.kind()) + ": " + e.what();
  } catch (const std::exception& e) {
    return type_name_of(typeid(e)) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace karvo::core
