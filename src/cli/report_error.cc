/*
 * Turns an exception into one line of text, built whole and then written with a single call.
 */
#include "cli/report_error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

#include "messages/messages.h"

namespace {

// The run time's name for the type in source form: g++ gives mangled names, and libstdc++
// keeps some types in the inline namespace std::__cxx11, which source code never spells.
std::string SourceTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // If demangling fails, the mangled name is shown instead.
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  static constexpr std::string_view InlineNamespace = "__cxx11::";
  // Erases every occurrence, template arguments included: "std::__cxx11::basic_string" becomes
  // "std::basic_string".
  for (size_t at; (at = name.find(InlineNamespace)) != std::string::npos;)
    name.erase(at, InlineNamespace.size());
  return name;
}

std::string Message(const std::exception& error) {
  // The what() of std::bad_alloc differs between standard libraries; the cast also catches types
  // derived from it.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return BadAllocationMessage;
  return error.what();
}

}  // namespace

std::string ErrorLine(const std::exception& error) {
  std::string line = "[";
  // typeid of a reference to a polymorphic type gives the thrown object's own type, not
  // std::exception.
  line += SourceTypeName(typeid(error));
  // ENOENT in the system category, for example, gives "[std::system_error:system:2]: ".
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    line += ':';
    line += system->code().category().name();
    line += ':';
    line += std::to_string(system->code().value());
  }
  line += "]: ";
  const std::string message = Message(error);
  line += message;
  if (!message.empty() && message.back() != '\n') line += '\n';
  return line;
}

void ReportError(const std::exception& error, std::FILE* out) {
  const std::string line = ErrorLine(error);
  std::fwrite(line.data(), 1, line.size(), out);
}
