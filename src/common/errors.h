#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace tamsel {

// An unknown name or source (a profile, a profile source, a workflow node).
class LookupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A value outside its allowed set, an invalid document, an unsafe path.
class ValueError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The unqualified, demangled name of the dynamic type of an exception, as shown
// in dialogs and logs ("TamselError", "ValueError").
std::string error_type_name(const std::exception& error);
std::string error_type_name(const std::exception_ptr& error);

// The text of any captured error ("unknown error" for non-standard throws).
std::string error_text(const std::exception_ptr& error);

// True when the captured error is (a subtype of) E.
template <typename E> bool error_is(const std::exception_ptr& error) {
  if (!error)
    return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace tamsel
