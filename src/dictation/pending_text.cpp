#include "dictation/pending_text.h"

#include <utility>

#include <fmt/format.h>

#include "core/scope_exit.h"
#include "core/secret_buffer.h"
#include "core/text.h"

namespace torvel::dictation {
namespace {

// The closing steps of every action: full snapshot, applied to the running program.
Result<FullSnapshot> answer(DictationContext& context, ControllerSnapshot controller) {
  auto full = context.ports.full_snapshot(std::move(controller), 100);
  if (!full) return full;
  context.ports.apply_settings_to_runtime(*full);
  return full;
}

Result<void> return_to_idle(TranscriptionCoordinator& coordinator) {
  auto state = change_coordinator(coordinator);
  if (!state) return fail(state.error());
  (*state)->pending_target = InsertionTarget{};
  wipe_text((*state)->pending_hidden_text);
  (*state)->controller = idle_controller_state();
  return {};
}

struct PendingText {
  std::string text;
  bool hidden = false;  // meant for a password field
};

// The pending text itself: kept apart when the snapshot shows it hidden.
PendingText pending_text(TranscriptionCoordinator& coordinator) {
  {
    auto state = coordinator.lock();
    if (state && !(*state)->pending_hidden_text.empty())
      return PendingText{(*state)->pending_hidden_text, true};
  }
  return PendingText{controller_snapshot(coordinator).pending_final_text, false};
}

}  // namespace

Result<FullSnapshot> insert_pending(DictationContext& context) {
  auto& coordinator = *context.coordinator;
  PendingText pending = pending_text(coordinator);
  std::string& text = pending.text;
  // A password's copy is zeroed on every way out.
  const ScopeExit wipe_copy([&] {
    if (pending.hidden) wipe_text(text);
  });
  if (trim(text).empty()) {
    // Nothing was pasted, so no success sound.
    return answer(context, controller_snapshot(coordinator));
  }
  InsertionTarget target;
  {
    auto state = coordinator.lock();
    if (!state) return fail(state.error());
    target = (*state)->pending_target;
  }
  // Without the dictation's own window the paste would land wherever the focus is now, which is
  // Torvel's own window when the user clicked its button.
  if (is_empty_target(target)) return fail(std::string(kNoPendingTarget));
  if (auto inserted = context.ports.insert_text(text, target); !inserted) {
    // A typing into a password field that stopped part way leaves only the rest pending.
    if (auto state = coordinator.lock(); state && !(*state)->pending_hidden_text.empty()) {
      wipe_text((*state)->pending_hidden_text);
      (*state)->pending_hidden_text = std::move(text);
    }
    return fail(inserted.error());
  }
  if (!target.password_field) context.ports.schedule_post_insertion_watch(text, target, {});
  auto idle = return_to_idle(coordinator);
  if (!idle) return fail(idle.error());
  auto full = context.ports.full_snapshot(controller_snapshot(coordinator), 100);
  if (!full) return full;
  if (full->settings.sounds_enabled) context.ports.play_sound("paste.wav");
  context.ports.apply_settings_to_runtime(*full);
  return full;
}

Result<FullSnapshot> copy_pending_to_clipboard(DictationContext& context) {
  auto& coordinator = *context.coordinator;
  ControllerSnapshot current = controller_snapshot(coordinator);
  PendingText pending = pending_text(coordinator);
  const ScopeExit wipe_copy([&] {
    if (pending.hidden) wipe_text(pending.text);
  });
  if (trim(pending.text).empty()) return answer(context, std::move(current));
  // A password is offered to the paste the user makes, never to a clipboard manager's history.
  const auto use = pending.hidden ? platform::ClipboardUse::Secret : platform::ClipboardUse::Copy;
  if (auto copied = context.ports.set_clipboard_text(pending.text, use); !copied) {
    return fail(fmt::format("Failed to copy pending text: {}", copied.error().message));
  }
  auto idle = return_to_idle(coordinator);
  if (!idle) return fail(idle.error());
  return answer(context, controller_snapshot(coordinator));
}

Result<FullSnapshot> discard_pending(DictationContext& context) {
  auto idle = return_to_idle(*context.coordinator);
  if (!idle) return fail(idle.error());
  return answer(context, controller_snapshot(*context.coordinator));
}

}  // namespace torvel::dictation
