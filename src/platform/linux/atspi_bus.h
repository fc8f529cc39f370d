#pragma once

// Torvel's own client of the accessibility bus: one GDBus connection of its own (never libatspi,
// which GTK's bridge drives on the main thread), the focus events every program sends, and which
// process each program on the bus belongs to. A thread of its own ("Torvel.A11y.Events") reaches
// the bus and receives the events; every read is made by its caller, on its caller's thread, with
// calls of its own (atspi_calls.h), so no read waits behind another.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/linux/atspi_calls.h"

namespace torvel::platform::atspi {

// Said when there is no accessibility bus, or it cannot be reached.
inline constexpr const char* kUnavailable = "accessibility-unavailable";

// Starts reaching the bus and following focus events, once per process; later calls do nothing.
void start_bus_client();

// The connection, waiting until `deadline` while it is being made. Fails with kUnavailable when
// there is no bus, and with kTimedOut when it is still being reached at the deadline. A connection
// that closed is made again in the background; the first caller after that waits for it.
Result<Connection> bus_connection(Clock::time_point deadline);

// The process of a program on the bus, from the bus itself (cached: unique names are never used
// again).
Result<std::uint32_t> process_of(GDBusConnection* connection, const std::string& bus_name,
                                 Clock::time_point deadline);

// The object that most recently gained the focus in one of the programs of the process or of its
// descendants (a web engine's web process), as its focus event said; nothing when no such event
// has been seen.
std::optional<ObjectRef> last_focus_of(GDBusConnection* connection, std::uint32_t process_id,
                                       Clock::time_point deadline);

// Notes a focused object found by a search, so the next read starts from it.
void note_focus(const ObjectRef& object);

// The root objects of the programs on the bus of the process and of its descendants (usually
// one, two for a window with a web engine's web process below it).
Result<std::vector<ObjectRef>> applications_of(GDBusConnection* connection,
                                               std::uint32_t process_id,
                                               Clock::time_point deadline);

// Whether a program of the process was seen on an earlier connection to the bus and none is
// known on this one.
bool seen_only_on_earlier_connection(std::uint32_t process_id);

// Of the programs on the bus, with the process each said it belongs to (nothing: it did not
// answer in time; 0: it has left), those of the process or its descendants (`parent_of` tells a
// process's parent). Fails with kTimedOut when none is known to be the process's and one did not
// answer.
Result<std::vector<ObjectRef>> applications_of_process(
    std::vector<ObjectRef> apps, const std::vector<std::optional<std::uint32_t>>& processes,
    std::uint32_t process_id,
    const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of);

}  // namespace torvel::platform::atspi
