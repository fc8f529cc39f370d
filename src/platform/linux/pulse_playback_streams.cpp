// Other applications' playback streams: the sound server's sink inputs on every sink. A stream is
// found again by its identity (server index, client and process), so a change of the default
// output in between still finds the streams that were muted.

#include <fmt/format.h>

#include <pulse/ext-stream-restore.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/audio_streams.h"
#include "platform/linux/pulse_session.h"

namespace torvel::platform {
namespace {

// The whole property text must be a number. strtoll leaves end at the first character it did not
// use, so "4312" gives 4312, while "43x" (text left over) or "x" (no digit used) gives nothing, as
// does a missing property.
std::optional<std::int64_t> process_id_of(const pa_proplist* properties) {
  const char* text =
      properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// The key the restore module keeps the stream's application settings under: the module writes
// it into the stream's properties; a server that does not shows the same choice of property.
std::string settings_key_of(const pa_proplist* properties) {
  if (properties == nullptr) return "";
  if (const char* key = pa_proplist_gets(properties, "module-stream-restore.id")) return key;
  // The first property that is present decides, so the order matters: a stream without a role but
  // with the application id "org.example.Player" and the name "Player" gets
  // "sink-input-by-application-id:org.example.Player".
  const std::pair<const char*, const char*> sources[] = {
      {PA_PROP_MEDIA_ROLE, "sink-input-by-media-role:"},
      {PA_PROP_APPLICATION_ID, "sink-input-by-application-id:"},
      {PA_PROP_APPLICATION_NAME, "sink-input-by-application-name:"},
      {PA_PROP_MEDIA_NAME, "sink-input-by-media-name:"}};
  for (const auto& [property, prefix] : sources) {
    if (const char* value = pa_proplist_gets(properties, property))
      return std::string(prefix) + value;
  }
  return "";
}

// Builds one text with four fields. Index 42 of client 7 with process 4312 and binary "player"
// gives "sink-input:42 client:7 pid:4312 binary:player". An unknown client or process is written
// as -1, so the shape stays the same.
std::string identity_of(const pa_sink_input_info& info) {
  const char* binary =
      info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY) : nullptr;
  auto pid = process_id_of(info.proplist);
  // The cast gives both branches a signed type. Without it, -1 would be converted to the unsigned
  // type of the index and printed as 4294967295.
  return fmt::format("sink-input:{} client:{} pid:{} binary:{}", info.index,
                     info.client == PA_INVALID_INDEX ? -1 : static_cast<long long>(info.client),
                     pid ? *pid : -1, binary ? binary : "");
}

// The requests share one pattern: get a session from connected(), take its lock, pass a Context on
// the stack to a libpulse callback, and wait until the operation is over. The callback fills the
// Context on the main loop's thread and signals. The Context may live on the stack because
// wait_operation cancels an operation that timed out, so its callback can't run later. No mutex
// guards session_ and watching_ themselves, so calls have to come one at a time.
class PulsePlaybackStreamControl final : public PlaybackStreamControl {
 public:
  explicit PulsePlaybackStreamControl(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  // The subscription callback holds a plain pointer to this object, so it has to be removed before
  // the members go.
  ~PulsePlaybackStreamControl() override { stop_watching(); }
  PulsePlaybackStreamControl(const PulsePlaybackStreamControl&) = delete;
  PulsePlaybackStreamControl& operator=(const PulsePlaybackStreamControl&) = delete;

  Result<std::vector<PlaybackStream>> list_streams() override {
    auto session = connected();
    if (!session) return fail(session.error());
    std::vector<PlaybackStream> streams;
    struct Context {
      pulse::Session* session;
      std::vector<PlaybackStream>* streams;
    } context{session->get(), &streams};
    // Declared after the session reference, so the lock is released before that reference is
    // dropped. If it were the last one, ~Session would have to take the lock and stop the loop
    // itself.
    pulse::Session::Lock lock(**session);
    pa_operation* operation = pa_context_get_sink_input_info_list(
        (*session)->context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          // libpulse calls this once for each stream with eol 0, and once more without a stream to
          // end the list. The info belongs to the library and is valid only during the call, so
          // its texts are copied.
          if (eol == 0 && info != nullptr) {
            ctx->streams->push_back(PlaybackStream{info->index, identity_of(*info),
                                                   process_id_of(info->proplist), info->mute != 0,
                                                   settings_key_of(info->proplist)});
          }
          // Each call wakes the waiter, but the wait goes on while the operation is still running,
          // so the list is not read half filled.
          ctx->session->signal();
        },
        &context);
    if (auto waited =
            (*session)->wait_operation(operation, "Listing the sound server's playback streams");
        !waited) {
      return fail(waited.error());
    }
    return streams;
  }

  // The restore module saves a stream's mute for its application when the server announces the
  // change to its subscribers, which may be only after the server has answered further requests.
  // Each announcement reaches this connection after the module has seen it, so a change is over
  // once the stream's announcement after the answer has arrived: what is put back afterwards
  // stays. A stream already as asked is not announced and is not waited for.
  Result<void> set_muted(std::uint32_t index, bool muted) override {
    auto session = connected();
    if (!session) return fail(session.error());
    pulse::Session& server = **session;
    // The subscription has to stand before the mute is requested, or the announcement could pass
    // unnoticed. This call and stream_muted take the session's lock themselves, so both come
    // before the lock below.
    if (auto watching = watch_announcements(server); !watching) return fail(watching.error());
    auto before = stream_muted(server, index);
    struct Context {
      PulsePlaybackStreamControl* self;
      pulse::Session* session;
      bool ok = false;
      std::uint64_t announced_at_answer = 0;
    } context{this, &server};
    pulse::Session::Lock lock(server);
    // Set under the lock and before the request. The callback can't run in between, so the count
    // starts at zero for this stream and holds nothing from an earlier one.
    watched_ = index;
    announced_ = 0;
    pa_operation* operation = pa_context_set_sink_input_mute(
        server.context(), index, muted ? 1 : 0,
        [](pa_context*, int success, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          ctx->ok = success != 0;
          // Remembers how many announcements came before the answer, since those may belong to an
          // earlier change. If one was counted by then, the wait below ends when announced_
          // reaches 2.
          ctx->announced_at_answer = ctx->self->announced_;
          ctx->session->signal();
        },
        &context);
    auto waited = server.wait_operation(operation, "Muting a playback stream");
    // Waits only for a change that is known to happen. With before false and muted true there is
    // an announcement to expect; with both true, or with before empty, waiting would just use up
    // the time-out.
    if (waited && context.ok && before && *before != muted) {
      // The stream is muted as asked whether or not the announcement comes in time.
      (void)server.wait_until([&] { return announced_ > context.announced_at_answer; });
    }
    // Reached on success and failure alike, so announcements that come between two calls are not
    // counted.
    watched_ = PA_INVALID_INDEX;
    if (!waited) return fail(waited.error());
    if (!context.ok)
      return fail(fmt::format("Muting a playback stream failed: {}", server.last_error()));
    return {};
  }

  // The server's name with the random cookie each server draws when it starts.
  Result<std::string> server_instance() override {
    auto session = connected();
    if (!session) return fail(session.error());
    struct Context {
      pulse::Session* session;
      std::optional<std::string> instance;
    } context{session->get()};
    pulse::Session::Lock lock(**session);
    pa_operation* operation = pa_context_get_server_info(
        (*session)->context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          if (info != nullptr) {
            // The cookie is padded to eight hex digits: a server named "desk" with cookie 0x1a2b
            // gives "desk cookie:00001a2b". After a restart the name may be the same, but the
            // cookie tells the two servers apart.
            ctx->instance = fmt::format("{} cookie:{:08x}",
                                        info->server_name ? info->server_name : "", info->cookie);
          }
          ctx->session->signal();
        },
        &context);
    if (auto waited = (*session)->wait_operation(operation, "Asking the sound server who it is");
        !waited) {
      return fail(waited.error());
    }
    // The callback also runs when the request failed, but then without info. The operation counts
    // as finished, and only the empty instance shows the failure.
    if (!context.instance) {
      return fail(
          fmt::format("Asking the sound server who it is failed: {}", (*session)->last_error()));
    }
    return *context.instance;
  }

  Result<std::vector<SavedStreamSetting>> saved_settings() override {
    auto session = connected();
    if (!session) return fail(session.error());
    auto entries = read_saved_entries(**session);
    if (!entries) return fail(entries.error());
    std::vector<SavedStreamSetting> settings;
    for (const auto& entry : *entries) {
      // The module's table also holds entries for recording streams, with keys such as
      // "source-output-by-application-name:...". The prefix keeps those out.
      if (entry.key.starts_with("sink-input-")) settings.push_back({entry.key, entry.muted});
    }
    return settings;
  }

  Result<void> set_saved_mute(const std::string& key, bool muted) override {
    if (key.empty()) return {};
    auto session = connected();
    if (!session) return fail(session.error());
    pulse::Session& server = **session;
    auto entries = read_saved_entries(server);
    if (!entries) return fail(entries.error());
    const SavedEntry* current = nullptr;
    for (const auto& entry : *entries) {
      // Points into entries, which must stay unchanged until the write is done: info borrows the
      // device text from there, and the name from key.
      if (entry.key == key) current = &entry;
    }
    // Without an entry there is no saved mute to remove, so only muting creates one. An entry that
    // already has the wanted mute isn't written again.
    if (current == nullptr && !muted) return {};
    if (current != nullptr && current->muted == muted) return {};
    // The entry as it is now (volume, device), with only its mute changed.
    pa_ext_stream_restore_info info{};
    info.name = key.c_str();
    if (current != nullptr) {
      info.channel_map = current->channel_map;
      info.volume = current->volume;
      // Turns the empty text back into the null that read_saved_entries found, so an entry without
      // a device isn't written with an empty device name.
      info.device = current->device.empty() ? nullptr : current->device.c_str();
    }
    info.mute = muted ? 1 : 0;
    struct Context {
      pulse::Session* session;
      bool ok = false;
    } context{&server};
    pulse::Session::Lock lock(server);
    // PA_UPDATE_REPLACE overwrites the entry of this name and leaves the others, whereas
    // PA_UPDATE_SET would drop the rest of the table. The final 0 keeps the change to the table:
    // streams that are playing now are not touched.
    pa_operation* operation = pa_ext_stream_restore_write(
        server.context(), PA_UPDATE_REPLACE, &info, 1, 0,
        [](pa_context*, int success, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          ctx->ok = success != 0;
          ctx->session->signal();
        },
        &context);
    if (auto waited = server.wait_operation(operation, "Changing a saved stream setting");
        !waited) {
      return fail(waited.error());
    }
    if (!context.ok) {
      return fail(fmt::format("Changing a saved stream setting failed: {}", server.last_error()));
    }
    return {};
  }

 private:
  // An owning copy of the library's entry, whose pointers end with the callback. Volume, channel
  // map and device are kept because set_saved_mute has to write them back with the mute.
  struct SavedEntry {
    std::string key;
    pa_channel_map channel_map{};
    pa_cvolume volume{};
    std::string device;
    bool muted = false;
  };

  // Takes the session's lock itself, so callers call it before they lock. Entries come in one by
  // one with eol 0; a negative eol marks a failed request and is kept in failed, because
  // wait_operation doesn't see it.
  static Result<std::vector<SavedEntry>> read_saved_entries(pulse::Session& server) {
    struct Context {
      pulse::Session* session;
      std::vector<SavedEntry> entries;
      bool failed = false;
    } context{&server};
    pulse::Session::Lock lock(server);
    pa_operation* operation = pa_ext_stream_restore_read(
        server.context(),
        [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          if (eol < 0) {
            ctx->failed = true;
          } else if (eol == 0 && info != nullptr && info->name != nullptr) {
            SavedEntry entry;
            entry.key = info->name;
            entry.channel_map = info->channel_map;
            entry.volume = info->volume;
            entry.device = info->device ? info->device : "";
            entry.muted = info->mute != 0;
            ctx->entries.push_back(std::move(entry));
          }
          ctx->session->signal();
        },
        &context);
    if (auto waited = server.wait_operation(operation, "Reading the saved stream settings");
        !waited) {
      return fail(waited.error());
    }
    // The server answers with an error when no restore module is loaded.
    if (context.failed) {
      return fail(fmt::format("The sound server keeps no stream settings: {}", server.last_error()),
                  ErrorKind::Unsupported);
    }
    // A member of a local variable is not moved on return by itself; without std::move the whole
    // list would be copied.
    return std::move(context.entries);
  }

  // Whether the stream is muted now; nothing when the server does not tell.
  static std::optional<bool> stream_muted(pulse::Session& server, std::uint32_t index) {
    struct Context {
      pulse::Session* session;
      std::optional<bool> muted;
    } context{&server};
    pulse::Session::Lock lock(server);
    pa_operation* operation = pa_context_get_sink_input_info(
        server.context(), index,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          if (eol == 0 && info != nullptr) ctx->muted = info->mute != 0;
          ctx->session->signal();
        },
        &context);
    if (!server.wait_operation(operation, "Looking at a playback stream")) return std::nullopt;
    return context.muted;
  }

  // Has the server announce every change of a playback stream to this connection.
  Result<void> watch_announcements(pulse::Session& server) {
    // One subscription serves the whole life of a session, so later calls on the same session
    // return here without asking the server.
    if (watching_ == &server) return {};
    stop_watching();
    struct Context {
      pulse::Session* session;
      bool ok = false;
    } context{&server};
    pulse::Session::Lock lock(server);
    // Set before the callback is installed, because the callback signals through watching_.
    watching_ = &server;
    pa_context_set_subscribe_callback(
        server.context(),
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
          auto* self = static_cast<PulsePlaybackStreamControl*>(userdata);
          // The type holds the kind of object and the kind of event in one value; the mask leaves
          // the object. A change and a removal of the watched stream therefore both count.
          if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
              index != self->watched_)
            return;
          ++self->announced_;
          self->watching_->signal();
        },
        this);
    pa_operation* operation = pa_context_subscribe(
        server.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT,
        [](pa_context*, int success, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          ctx->ok = success != 0;
          ctx->session->signal();
        },
        &context);
    auto waited = server.wait_operation(operation, "Watching the playback streams");
    if (waited && context.ok) return {};
    // Undoes both steps, so the next call subscribes afresh instead of taking the session for
    // watched.
    pa_context_set_subscribe_callback(server.context(), nullptr, nullptr);
    watching_ = nullptr;
    if (!waited) return fail(waited.error());
    return fail(fmt::format("Watching the playback streams failed: {}", server.last_error()));
  }

  // No announcement reaches this control any more.
  void stop_watching() {
    // Taking the lock waits for a callback that is just running. The session must still exist
    // here, so this has to come before session_ is released.
    if (watching_ == nullptr) return;
    pulse::Session::Lock lock(*watching_);
    pa_context_set_subscribe_callback(watching_->context(), nullptr, nullptr);
    watching_ = nullptr;
  }

  Result<std::shared_ptr<pulse::Session>> connected() {
    if (session_ && session_->ready()) return session_;
    // A failed attempt leaves the old session_ in place. It is still not ready, so the next call
    // tries to connect again.
    auto session = pulse::Session::connect("Torvel", timeout_);
    if (!session) return fail(session.error());
    // Must come before the assignment, which may destroy the old session that watching_ points to.
    stop_watching();
    session_ = *session;
    return session_;
  }

  std::chrono::milliseconds timeout_;
  // The stream whose announcements set_muted counts (under the session's lock).
  std::uint32_t watched_ = PA_INVALID_INDEX;
  std::uint64_t announced_ = 0;
  // Not owned; session_ keeps it alive. Clearing it with the old session also keeps a new one at
  // the same address from passing for already watched.
  const pulse::Session* watching_ = nullptr;  // the session that announces to this control
  std::shared_ptr<pulse::Session> session_;
};

}  // namespace

std::unique_ptr<PlaybackStreamControl> make_pulse_playback_stream_control(
    std::chrono::milliseconds timeout) {
  return std::make_unique<PulsePlaybackStreamControl>(timeout);
}

}  // namespace torvel::platform
