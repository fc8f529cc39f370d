// Resident memory of a reader while a program on the accessibility bus answers GetText with
// 100 MB and GetChildren with a million children: through a plain GDBus connection (every message
// read and decoded whole) and through Torvel's accessibility connection (messages over its limit
// dropped unread). Each reading runs in a process of its own, so no figure carries another's
// peak: its memory after connecting, the peak during the call, what it keeps after the call, and
// what it keeps once glibc has been asked to give back its free memory (malloc_trim).
//
//   torvel_big_answers_bench [TEXT_BYTES CHILDREN]

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/child_process.h"
#include "fixtures/big_answers.h"
#include "fixtures/session_services.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_calls.h"

namespace {

using namespace torvel;
using namespace torvel::platform::atspi;
using namespace std::chrono_literals;

double status_mb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return -1;
}

Call role_call(const ObjectRef& object) {
  return Call{object, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)"};
}

// One reading, in this process: prints "before peak kept trimmed milliseconds outcome".
int measure(const std::string& mode, const std::string& answer, const std::string& address,
            const ObjectRef& object) {
  Connection connection;
  if (mode == "plain") {
    connection.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  } else {
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    auto made = bus_connection(Clock::now() + 10s);
    if (made) connection = std::move(*made);
  }
  if (!connection || !call(connection.get(), role_call(object), Clock::now() + 10s, nullptr)) {
    std::printf("no connection\n");
    return 1;
  }
  const double before = status_mb("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const auto start = Clock::now();
  std::string outcome;
  {
    auto big =
        answer == "text"
            ? call(connection.get(),
                   Call{object, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1),
                        "(s)"},
                   Clock::now() + 60s, nullptr)
            : call(connection.get(),
                   Call{object, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"},
                   Clock::now() + 60s, nullptr);
    outcome = big ? "read" : big.error().message;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const bool still =
      call(connection.get(), role_call(object), Clock::now() + 10s, nullptr).has_value();
  const double peak = status_mb("VmHWM:");
  const double kept = status_mb("VmRSS:");
  malloc_trim(0);
  const double trimmed = status_mb("VmRSS:");
  std::printf("%.1f %.1f %.1f %.1f %lld %s%s\n", before, peak, kept, trimmed,
              static_cast<long long>(ms), outcome.c_str(), still ? "" : ",connection-lost");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--measure") {
    return measure(argv[2], argv[3], argv[4], ObjectRef{argv[5], argv[6]});
  }
  const std::size_t text_bytes = argc >= 3 ? std::stoull(argv[1]) : 100'000'000;
  const std::size_t children = argc >= 3 ? std::stoull(argv[2]) : 1'000'000;
  auto bus = torvel::testing::PrivateBus::start(torvel::testing::kAccessibilityBusLimits);
  if (!bus) {
    std::fprintf(stderr, "%s\n", bus.error().message.c_str());
    return 1;
  }
  auto program = torvel::testing::start_big_answers(bus->address(), text_bytes, children);
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().message.c_str());
    return 1;
  }
  std::printf("text %zu bytes, %zu children; resident MB\n", text_bytes, children);
  std::printf("%-9s %-9s %8s %8s %8s %8s %8s  %s\n", "reader", "answer", "before", "peak", "kept",
              "trimmed", "ms", "outcome");
  for (const char* mode : {"plain", "torvel"}) {
    for (const char* answer : {"text", "children"}) {
      ChildProcessOptions options;
      options.program = std::filesystem::read_symlink("/proc/self/exe");
      options.arguments = {"--measure",       mode,         answer, bus->address(),
                           program->bus_name, program->path};
      options.pipe_stdout = true;
      auto run = ChildProcess::start(std::move(options));
      if (!run) return 1;
      auto line = run->stdout_pipe().read_line(120s);
      run->wait();
      double before = 0, peak = 0, kept = 0, trimmed = 0;
      long long ms = 0;
      char outcome[128] = {};
      if (!line || !*line ||
          std::sscanf((*line)->c_str(), "%lf %lf %lf %lf %lld %127s", &before, &peak, &kept,
                      &trimmed, &ms, outcome) != 6) {
        std::printf("%-9s %-9s failed: %s\n", mode, answer,
                    line && *line ? (*line)->c_str() : "no answer");
        continue;
      }
      std::printf("%-9s %-9s %8.1f %8.1f %8.1f %8.1f %8lld  %s\n", mode, answer, before, peak, kept,
                  trimmed, ms, outcome);
    }
  }
  return 0;
}
