/*
 * Turns captured exceptions into the type name and text shown in dialogs and logs, rethrowing an
 * exception_ptr to inspect it and demangling the type name through the C++ ABI.
 */
#include "common/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tamsel {

namespace {

std::string demangled_unqualified(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> raw(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // When demangling fails the mangled name is used as it is.
  std::string name = (status == 0 && raw) ? raw.get() : mangled;
  // Drop template arguments, then the namespaces.
  if (auto lt = name.find('<'); lt != std::string::npos)
    name.erase(lt);
  if (auto colon = name.rfind("::"); colon != std::string::npos)
    name.erase(0, colon + 2);
  return name;
}

} // namespace

std::string error_type_name(const std::exception& error) {
  return demangled_unqualified(typeid(error).name());
}

std::string error_type_name(const std::exception_ptr& error) {
  if (!error)
    return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return error_type_name(e);
  } catch (...) {
    // For throws not derived from std::exception, the type of the exception being handled is used,
    // or "unknown" when none is reported.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? demangled_unqualified(t->name()) : std::string("unknown");
  }
}

std::string error_text(const std::exception_ptr& error) {
  if (!error)
    return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace tamsel
