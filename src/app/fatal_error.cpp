/*
 * Logs what ended the program before the usual termination goes on. The terminate handler turns
 * the current exception into text, logs it, and then runs the handler it replaced.
 */
#include "app/fatal_error.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"

namespace torvel::app {
namespace {

std::terminate_handler g_previous_handler = nullptr;

void on_terminate() {
  const std::exception_ptr error = std::current_exception();
  // There is no current exception when std::terminate was called directly, and panic_payload must
  // not be given a null pointer.
  log_captured_panic("<unknown>:0:0", error ? panic_payload(error) : "non-string panic payload");
  if (g_previous_handler != nullptr) g_previous_handler();
  // A terminate handler must not return, so this covers a missing or returning previous handler.
  std::abort();
}

}  // namespace

void install_fatal_error_hook() {
  static std::once_flag once;
  // A second installation would save on_terminate as its own previous handler and make it call
  // itself without end.
  std::call_once(once, [] { g_previous_handler = std::set_terminate(&on_terminate); });
}

void log_captured_panic(std::string_view location, std::string_view payload) {
  log_diagnostic_info(fmt::format("panic captured location={} payload={}", location, payload));
}

std::string panic_payload(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "non-string panic payload";
  } catch (...) {
    return "non-string panic payload";
  }
}

void report_fatal_error(std::string_view location, std::string_view payload) {
  log_captured_panic(location, payload);
  // The precision arguments bound the output, since a string_view need not end in a null
  // character.
  std::fprintf(stderr, "fatal error at %.*s:\n%.*s\n", static_cast<int>(location.size()),
               location.data(), static_cast<int>(payload.size()), payload.data());
  std::fflush(stderr);
}

}  // namespace torvel::app
