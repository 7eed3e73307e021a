// Error kinds that callers branch on, after the families the system was first written with.
#pragma once

#include <stdexcept>
#include <string>

namespace karvo::core {

// Base of every error the system raises itself; `kind()` names the family in traces.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  virtual const char* kind() const noexcept { return "Error"; }
};

// A missing key of a dictionary; the message is the key.
class KeyError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "KeyError"; }
};

// A value of the right kind but unusable (a lock time-out, a bad argument, unreadable text).
class ValueError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "ValueError"; }
};

// A value of the wrong kind.
class TypeError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "TypeError"; }
};

// A position outside a list.
class IndexError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "IndexError"; }
};

// A failure of the operating system (files, folders, processes).
class OSError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "OSError"; }
};

// Division by zero in floor division or modulo.
class ZeroDivisionError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "ZeroDivisionError"; }
};

// A number too large for the conversion asked for (an infinite float to an integer).
class OverflowError : public Error {
public:
  using Error::Error;
  const char* kind() const noexcept override { return "OverflowError"; }
};

}  // namespace karvo::core
