// Other applications' playback streams: the sound server's sink inputs on every sink. A stream is
// found again by its identity (server index, client and process), so a change of the default
// output in between still finds the streams that were muted.

#include <fmt/format.h>

#include <cstdlib>

#include "platform/audio_streams.h"
#include "platform/linux/pulse_session.h"

namespace torvel::platform {
namespace {

std::optional<std::int64_t> process_id_of(const pa_proplist* properties) {
  const char* text =
      properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

std::string identity_of(const pa_sink_input_info& info) {
  const char* binary =
      info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY) : nullptr;
  auto pid = process_id_of(info.proplist);
  return fmt::format("sink-input:{} client:{} pid:{} binary:{}", info.index,
                     info.client == PA_INVALID_INDEX ? -1 : static_cast<long long>(info.client),
                     pid ? *pid : -1, binary ? binary : "");
}

class PulsePlaybackStreamControl final : public PlaybackStreamControl {
 public:
  explicit PulsePlaybackStreamControl(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::vector<PlaybackStream>> list_streams() override {
    auto session = connected();
    if (!session) return fail(session.error());
    std::vector<PlaybackStream> streams;
    struct Context {
      pulse::Session* session;
      std::vector<PlaybackStream>* streams;
    } context{session->get(), &streams};
    pulse::Session::Lock lock(**session);
    pa_operation* operation = pa_context_get_sink_input_info_list(
        (*session)->context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
          auto* ctx = static_cast<Context*>(userdata);
          if (eol == 0 && info != nullptr) {
            ctx->streams->push_back(PlaybackStream{info->index, identity_of(*info),
                                                   process_id_of(info->proplist), info->mute != 0});
          }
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

  Result<void> set_muted(std::uint32_t index, bool muted) override {
    auto session = connected();
    if (!session) return fail(session.error());
    struct Context {
      pulse::Session* session;
      bool ok = false;
    } context{session->get()};
    pulse::Session::Lock lock(**session);
    pa_operation* operation =
        pa_context_set_sink_input_mute((*session)->context(), index, muted ? 1 : 0,
                                       [](pa_context*, int success, void* userdata) {
                                         auto* ctx = static_cast<Context*>(userdata);
                                         ctx->ok = success != 0;
                                         ctx->session->signal();
                                       },
                                       &context);
    if (auto waited = (*session)->wait_operation(operation, "Muting a playback stream"); !waited) {
      return fail(waited.error());
    }
    if (!context.ok)
      return fail(fmt::format("Muting a playback stream failed: {}", (*session)->last_error()));
    return {};
  }

 private:
  Result<std::shared_ptr<pulse::Session>> connected() {
    if (session_ && session_->ready()) return session_;
    auto session = pulse::Session::connect("Torvel", timeout_);
    if (!session) return fail(session.error());
    session_ = *session;
    return session_;
  }

  std::chrono::milliseconds timeout_;
  std::shared_ptr<pulse::Session> session_;
};

}  // namespace

std::unique_ptr<PlaybackStreamControl> make_pulse_playback_stream_control(
    std::chrono::milliseconds timeout) {
  return std::make_unique<PulsePlaybackStreamControl>(timeout);
}

}  // namespace torvel::platform
