#include "devtool_platform.h"

#include <unistd.h>

#include <cstdlib>

#include "dictation/audio_services.h"
#include "dictation/landed_services.h"
#include "insertion/desktop.h"
#include "insertion/text_before_caret.h"
#include "platform/fake/desktop_fakes.h"
#include "wav_input.h"

namespace torvel::devtool {
namespace {

// A text field in front that pastes what the clipboard holds and copies its whole text.
struct StandInDesktop {
  static constexpr platform::WindowHandle kWindow = 1;
  platform::FakeWindowSystem windows;
  platform::FakeClipboard clipboard;
  platform::FakeInput input;
  platform::FakeAccessibility accessibility{&windows};
  std::string text;

  StandInDesktop() {
    windows.windows[kWindow] =
        platform::FakeWindow{static_cast<std::uint32_t>(::getppid()), "Stand-in text window",
                             std::nullopt, std::nullopt};
    windows.active = kWindow;
    // The fake keyboard reports Ctrl+<letter> chords in upper case; the window fetches a paste
    // as its own client, so the insertion sees the target take it.
    input.on_chord = [this](char letter) {
      if (letter == 'V') {
        const platform::ClientIdentity self{0, static_cast<std::uint32_t>(::getppid())};
        if (auto pasted = clipboard.fetch(self)) text += *pasted;
      } else if (letter == 'C') {
        clipboard.copy_from_other(text);
      }
    };
  }
};

void install_stand_in_desktop_once() {
  static StandInDesktop* desktop = [] {
    auto* made = new StandInDesktop();  // lives to the end: the dispatcher's threads use it
    insertion::install_desktop(insertion::Desktop{
        &made->windows, &made->clipboard, &made->input, &made->accessibility, {}, {}});
    return made;
  }();
  (void)desktop;
}

}  // namespace

Result<std::shared_ptr<dictation::DictationContext>> devtool_dictation(
    const DevtoolPlatform& platform) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') install_stand_in_desktop_once();

  auto context = std::make_shared<dictation::DictationContext>();
  auto& ports = context->ports;
  dictation::bind_insertion_services(ports);
  dictation::bind_audio_services(ports);
  // The watch after a paste learns over the next minute; a one-shot tool ends long before.
  ports.schedule_post_insertion_watch = [](std::string, dictation::InsertionTarget, std::string) {};
  // Nor may the read of the text before the caret outlive it: the tool waits for it at the start.
  ports.capture_foreground_window = [capture = ports.capture_foreground_window] {
    auto target = capture();
    insertion::stop_text_before_caret_reads();
    return target;
  };
  if (platform.microphone_wav) {
    auto heard = read_wav(*platform.microphone_wav);
    if (!heard) return fail(heard.error());
    auto audio = std::make_shared<const transcription::RecordedAudio>(std::move(*heard));
    ports.start_microphone = [audio](const std::string&) -> Result<dictation::MicrophoneSession> {
      dictation::MicrophoneSession session;
      session.level = [] { return 0.5; };
      session.finish = [audio] { return *audio; };
      return session;
    };
  }
  return context;
}

}  // namespace torvel::devtool
