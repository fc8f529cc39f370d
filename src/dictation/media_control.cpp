/*
 * Carries out media pauses and resumes in the order they were posted, away from the calling
 * thread. MediaControl::request creates the worker when the slot is empty and sends the request
 * through its channel. The worker passes each one to run_media_request together with a
 * MediaWorkerState that lives on its own stack, so the list of paused players needs no lock. The
 * posted and handled counters let wait_idle see when the worker has caught up.
 */
#include "dictation/media_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/thread.h"

namespace torvel::dictation {

void run_media_request(MediaControlRequest request, MediaWorkerState& state,
                       const MediaPlayersFactory& open_players) {
  if (request == MediaControlRequest::Pause) {
    // A second pause in a row must not touch the list, which still names the players to resume.
    if (!state.paused.empty()) return;  // an earlier pause was not resumed yet
    auto players = open_players();
    Result<std::vector<platform::MediaPlayer>> list =
        players ? (*players)->list_players()
                : Result<std::vector<platform::MediaPlayer>>(fail(players.error()));
    if (!list) {
      log_diagnostic_info(fmt::format("Media pause failed while starting dictation error={}",
                                      list.error().message));
      return;
    }
    for (const auto& player : *list) {
      if (player.status != platform::PlaybackStatus::Playing) continue;
      // Only a player that was playing and accepted the pause is remembered. With A playing and B
      // already paused, the list holds A alone, and the resume leaves B silent.
      if ((*players)->pause(player.id)) state.paused.push_back(player.id);
    }
    return;
  }

  if (state.paused.empty()) return;
  // Emptied before the players are contacted, so a failed resume forgets them. If the names
  // stayed, the check at the start of the pause branch would turn away later pauses.
  std::vector<std::string> paused = std::move(state.paused);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly.
  state.paused.clear();
  auto players = open_players();
  Result<std::vector<platform::MediaPlayer>> list =
      players ? (*players)->list_players()
              : Result<std::vector<platform::MediaPlayer>>(fail(players.error()));
  if (!list) {
    log_diagnostic_info(
        fmt::format("Media resume failed after dictation error={}", list.error().message));
    return;
  }
  for (const auto& player : *list) {
    if (std::find(paused.begin(), paused.end(), player.id) == paused.end()) continue;
    // Only what is still paused: a player the user started or stopped meanwhile is left alone.
    if (player.status != platform::PlaybackStatus::Paused) continue;
    (void)(*players)->play(player.id);
  }
}

struct MediaControl::Worker {
  Channel<MediaControlRequest> requests;
  std::mutex mutex;
  std::condition_variable idle_changed;
  std::size_t posted = 0;
  std::size_t handled = 0;
};

MediaControl::MediaControl(MediaPlayersFactory open_players)
    : open_players_(std::move(open_players)) {}

MediaControl::~MediaControl() {
  if (auto worker = *slot_.lock_recovering()) worker->requests.close();
}

void MediaControl::request(MediaControlRequest request) {
  // Held through the start and the send, so two first requests at once cannot create two workers.
  auto slot = slot_.lock_recovering();
  if (!*slot) {
    auto worker = std::make_shared<Worker>();
    // The thread owns a reference to the Worker and a copy of the factory, so it can run on,
    // detached, after the MediaControl is gone.
    auto thread = spawn_named_thread(kMediaThreadName, [worker, open = open_players_] {
      MediaWorkerState state;
      while (auto next = worker->requests.receive()) {
        run_media_request(*next, state, open);
        std::lock_guard lock(worker->mutex);
        ++worker->handled;
        worker->idle_changed.notify_all();
      }
    });
    // The slot stays empty and this request is dropped; the next request tries to start a worker
    // again.
    if (!thread) {
      log_diagnostic_info(
          fmt::format("Media control worker failed to start error={}", thread.error().message));
      return;
    }
    thread->detach();
    *slot = worker;
    ever_started_ = true;
  }
  Worker& worker = **slot;
  {
    std::lock_guard lock(worker.mutex);
    // Counted before the send, so that the worker cannot handle a request that is not yet counted.
    ++worker.posted;
  }
  // A closed channel empties the slot, and the next request starts a new worker with an empty list
  // of paused players.
  if (!worker.requests.send(request)) slot->reset();
}

bool MediaControl::started() {
  return ever_started_;
}

bool MediaControl::wait_idle(std::chrono::milliseconds timeout) {
  std::shared_ptr<Worker> worker = *slot_.lock_recovering();
  // Without a worker nothing is pending, so this counts as idle. Otherwise the result is false
  // when the timeout passes first.
  if (!worker) return true;
  std::unique_lock lock(worker->mutex);
  return worker->idle_changed.wait_for(lock, timeout,
                                       [&] { return worker->handled >= worker->posted; });
}

MediaControl& media_control() {
  static MediaControl control([] { return platform::open_mpris_media_players(); });
  return control;
}

void media_control_request(MediaControlRequest request) {
  media_control().request(request);
}

}  // namespace torvel::dictation
