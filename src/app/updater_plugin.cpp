/*
 * Serves the page's updater calls: looking for an update, downloading it, installing it and
 * closing an offer. A call's arguments are read on the calling thread; the slow operations then go
 * to a worker, which sends the answer when the job is done, and download progress travels back to
 * the asking window through the main thread. The handler and the exit hook share one runtime
 * object. An offer's id, handed out by a check, is the `rid` that the later calls must pass.
 */
#include "app/updater_plugin.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "commands/command_workers.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/log.h"

namespace torvel::app {
namespace {

using Clock = std::chrono::steady_clock;
// Progress events are gathered so a fast download does not flood the page.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Members are destroyed in reverse order, so the worker goes before the service and the controller
// that its jobs use.
struct UpdaterRuntime {
  explicit UpdaterRuntime(UpdaterPluginOptions options)
      : service(std::move(options.updater)), controller(std::move(options.controller)) {}
  update::UpdaterService service;
  std::function<ipc::ControllerSnapshot()> controller;
  commands::CommandWorkers worker{1};
};

struct CallArgs {
  std::optional<std::uint64_t> rid;
  std::optional<std::chrono::milliseconds> timeout;
};

// Reads `rid` (required when `need_rid`) and an optional positive `timeout` in milliseconds.
std::optional<CallArgs> read_args(shell::Invocation& call, bool need_rid) {
  // Answers the call itself, so a caller that gets nothing back from read_args must return without
  // answering again.
  auto reject = [&](std::string_view key, std::string_view expected) {
    call.responder.reject(fmt::format("invalid args `{}` for command `{}`: expected {}", key,
                                      call.command, expected));
    return std::nullopt;
  };
  // A call without arguments is read as an empty object, which suits an operation whose arguments
  // are all optional.
  auto args = json::parse(call.args_json.empty() ? "{}" : call.args_json);
  if (!args || !args->is_object()) return reject("args", "an object");
  CallArgs out;
  const json::Value* rid = args->find("rid");
  // Only an unsigned integer counts as an id. Where the id is optional, a value of another type is
  // ignored rather than refused.
  if (rid != nullptr && rid->type() == json::Type::Unsigned) {
    out.rid = rid->as_u64();
  } else if (need_rid) {
    return reject("rid", "a resource id");
  }
  const json::Value* timeout = args->find("timeout");
  if (timeout != nullptr && !timeout->is_null()) {
    // Written as !(x > 0) so that NaN is refused too. The upper bound of 3.6e6 ms is one hour,
    // which also keeps the cast below in range.
    if (!timeout->is_number() || !(timeout->as_f64() > 0) || timeout->as_f64() > 3.6e6) {
      return reject("timeout", "a positive number of milliseconds");
    }
    // The fraction is cut off: 1500.9 becomes 1500 ms.
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout->as_f64()));
  }
  return out;
}

// `date` and `body` are written even when the offer lacks them, as null, so the page finds the
// same keys in every offer.
std::string offer_json(const update::UpdaterService::Offered& offered) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("rid").number(static_cast<unsigned long long>(offered.id));
  writer.key("currentVersion").string(offered.offer.current_version);
  writer.key("version").string(offered.offer.version);
  writer.key("date");
  offered.offer.date ? writer.string(*offered.offer.date) : writer.null();
  writer.key("body");
  offered.offer.notes ? writer.string(*offered.offer.notes) : writer.null();
  writer.end_object();
  return out;
}

std::string progress_json(std::uint64_t rid, std::string_view event, std::string_view field,
                          std::optional<std::uint64_t> value) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("rid").number(static_cast<unsigned long long>(rid));
  writer.key("event").string(event);
  writer.key("data").begin_object();
  // An empty field name leaves `data` an empty object, as for "Finished". A named field without a
  // value becomes null, as when the length of a download is unknown.
  if (!field.empty()) {
    writer.key(field);
    value ? writer.number(static_cast<unsigned long long>(*value)) : writer.null();
  }
  writer.end_object();
  writer.end_object();
  return out;
}

// Sends download progress to the window that asked for the download, on the main thread.
class ProgressSender {
 public:
  ProgressSender(shell::App& app, std::string window, std::uint64_t rid)
      : app_(app), window_(std::move(window)), rid_(rid) {}

  void operator()(const update::DownloadEvent& event) {
    if (auto* started = std::get_if<update::DownloadStarted>(&event)) {
      send(progress_json(rid_, "Started", "contentLength", started->content_length));
    } else if (auto* chunk = std::get_if<update::DownloadChunk>(&event)) {
      // Chunk lengths add up until 100 ms have passed since the last send, or since construction
      // for the first. Chunks of 4096 bytes at 10, 50 and 110 ms thus give one event of 12288,
      // sent with the third.
      gathered_ += chunk->length;
      if (Clock::now() - last_sent_ >= kProgressInterval) flush();
    } else {
      // What is still gathered goes out before "Finished", so the page's sum of the chunk lengths
      // covers the whole download.
      flush();
      send(progress_json(rid_, "Finished", "", std::nullopt));
    }
  }

 private:
  void flush() {
    if (gathered_ == 0) return;
    send(progress_json(rid_, "Progress", "chunkLength", gathered_));
    gathered_ = 0;
    last_sent_ = Clock::now();
  }
  void send(std::string payload) {
    // The window label and the payload are moved or copied into the closure, since this sender may
    // be gone when the main thread runs it. The window is looked up only then, and the event is
    // dropped if it has closed.
    app_.run_on_main([&app = app_, window = window_, payload = std::move(payload)] {
      if (auto* target = app.window(window))
        target->emit(std::string(kUpdaterDownloadEvent), payload);
    });
  }

  shell::App& app_;
  std::string window_;
  std::uint64_t rid_;
  std::uint64_t gathered_ = 0;
  Clock::time_point last_sent_ = Clock::now();
};

void answer(shell::Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject(result.error().message);
  }
}

// Runs a job on the updater's worker; the call is answered there.
void post(const std::shared_ptr<UpdaterRuntime>& runtime, shell::Invocation& call,
          std::function<void(shell::Responder&)> job) {
  // The responder is moved out of the call so that it can answer after the handler has returned;
  // `call.responder` must not be used after this. It is shared because the job and the refusal
  // below both need it.
  auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
  if (!runtime->worker.post([responder, job = std::move(job)] { job(*responder); })) {
    responder->reject("The updater is stopping.");
  }
}

}  // namespace

bool may_restart_now(const ipc::ControllerSnapshot& controller) {
  // Text that is still pending blocks a restart even when no dictation is active.
  return controller.state != ipc::kStateListening && controller.state != ipc::kStateProcessing &&
         controller.state != ipc::kStateDetorveling && !controller.pending_text_available;
}

UpdaterPlugin make_updater_plugin(UpdaterPluginOptions options) {
  auto runtime = std::make_shared<UpdaterRuntime>(std::move(options));
  UpdaterPlugin plugin;
  // Returns true once the call is answered or queued, and false for an unknown operation, which is
  // left unanswered for the caller.
  plugin.handle = [runtime](shell::App& app, shell::Invocation& call, std::string_view operation) {
    if (operation == "check") {
      auto args = read_args(call, false);
      if (!args) return true;
      post(runtime, call, [runtime, timeout = args->timeout](shell::Responder& responder) {
        auto offered = runtime->service.check(timeout);
        if (!offered) return responder.reject(offered.error().message);
        // A successful check without an offer is answered with null, which keeps it apart from a
        // failed check.
        responder.resolve(*offered ? offer_json(**offered) : "null");
      });
    } else if (operation == "download") {
      auto args = read_args(call, true);
      if (!args) return true;
      post(runtime, call,
           [runtime, &app, window = call.window_label, args = *args](shell::Responder& responder) {
             ProgressSender progress(app, window, *args.rid);
             answer(responder,
                    runtime->service.download(
                        *args.rid,
                        [&progress](const update::DownloadEvent& event) { progress(event); },
                        args.timeout));
           });
    } else if (operation == "install") {
      auto args = read_args(call, true);
      if (!args) return true;
      post(runtime, call, [runtime, rid = *args->rid](shell::Responder& responder) {
        // The state is read when the job runs, not when the call arrives, so a dictation begun
        // while the job was queued still blocks the install. Without a controller function the
        // idle snapshot stands in.
        const auto controller =
            runtime->controller ? runtime->controller() : ipc::idle_controller_snapshot();
        if (!may_restart_now(controller)) {
          log_diagnostic_info(fmt::format("update install refused state={} pending={}",
                                          controller.state, controller.pending_text_available));
          return responder.reject("Finish the current dictation to restart Torvel.");
        }
        answer(responder, runtime->service.install(rid));
      });
    } else if (operation == "close") {
      auto args = read_args(call, true);
      if (!args) return true;
      // Runs on the calling thread instead of the worker, so closing an offer does not wait behind
      // a running download.
      runtime->service.close(*args->rid);
      call.responder.resolve("null");
    } else {
      return false;
    }
    return true;
  };
  // Called directly for the same reason: a posted cancel would queue behind the very job it is
  // meant to reach.
  plugin.on_exit = [runtime](shell::App&) { runtime->service.cancel(); };
  return plugin;
}

}  // namespace torvel::app
