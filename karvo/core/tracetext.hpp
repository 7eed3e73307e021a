// The text that describes a caught failure in logs and messages: its kind and its message,
// "<kind>: <message>". The kind is `Error::kind()` for the system's own errors, the C++ type
// name for other exceptions; anything else that was thrown reads "unknown exception".
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace karvo::core {

// "<kind>: <message>" of `error`; the empty text for a null pointer.
std::string error_text(std::exception_ptr error = std::current_exception());

// The demangled name of a C++ type.
std::string type_name_of(const std::type_info& type);

}  // namespace karvo::core
