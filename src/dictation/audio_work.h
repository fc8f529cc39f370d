#pragma once

// Work on other applications' audio that no dictation step waits for: muting their streams when
// the key goes down and putting them back when it comes up. The jobs run one after the other, in
// the order they were posted, on one thread "Torvel.Dictation.Audio" that waits on its queue and
// lives from the first job to the end of the process; a restore posted at the key-up therefore
// runs beside the processing, and a mute posted at the next key-down can never overtake it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/guarded.h"

namespace torvel::dictation {

inline constexpr const char* kAudioWorkThreadName = "Torvel.Dictation.Audio";

class AudioWork {
 public:
  explicit AudioWork(std::string thread_name = kAudioWorkThreadName);
  // Lets the thread finish what was posted and end.
  ~AudioWork();
  AudioWork(const AudioWork&) = delete;
  AudioWork& operator=(const AudioWork&) = delete;

  // Queues the job; starts the thread on first use. A thread that cannot start runs the job here.
  void post(std::function<void()> job);
  // Waits until every job posted so far has run, at most `limit`; false when some are left.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Worker;
  std::string thread_name_;
  Guarded<std::shared_ptr<Worker>> slot_{"Audio work slot"};
};

// The process-wide queue of the mute and its restore.
AudioWork& audio_work();

}  // namespace torvel::dictation
