#pragma once

// Hand-offs through a library whose locks ThreadSanitizer cannot see (GLib's main-context queue
// takes its own futex-based locks): the sender marks the hand-off, the receiver picks it up, so
// the sanitizer knows the receiver runs after everything the sender did before. No code in other
// builds.

#if defined(__SANITIZE_THREAD__)
#define TORVEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORVEL_TSAN 1
#endif
#endif

#if defined(TORVEL_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace torvel {

// Before handing `token` to another thread.
inline void mark_handed_off([[maybe_unused]] const void* token) {
#if defined(TORVEL_TSAN)
  __tsan_release(const_cast<void*>(token));
#endif
}

// On the receiving thread, before using what came with `token`.
inline void mark_received([[maybe_unused]] const void* token) {
#if defined(TORVEL_TSAN)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace torvel
