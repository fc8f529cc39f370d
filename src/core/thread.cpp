#include "core/thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>

#include "core/file_io.h"
#include "core/log.h"

namespace torvel {

struct ThreadState {
  std::string name;
  std::function<void()> body;
  pthread_t handle{};
  std::string escaped_error;  // written by the thread, read after join
  bool failed = false;
};

namespace {

thread_local std::string current_name;

void* thread_entry(void* raw) {
  // The thread holds its own reference so detaching never frees the state under it.
  auto* holder = static_cast<std::shared_ptr<ThreadState>*>(raw);
  std::shared_ptr<ThreadState> state = std::move(*holder);
  delete holder;

  current_name = state->name;
  const std::string system_name = system_thread_name(state->name);
  pthread_setname_np(pthread_self(), system_name.c_str());

  try {
    state->body();
  } catch (const std::exception& error) {
    state->failed = true;
    state->escaped_error = error.what();
  } catch (...) {
    state->failed = true;
    state->escaped_error = "unknown exception";
  }
  state->body = nullptr;  // release captured resources on this thread
  if (state->failed) {
    log_diagnostic_info(
        fmt::format("thread panicked name={} error={}", state->name, state->escaped_error));
  }
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(NamedThread&& other) noexcept : state_(std::move(other.state_)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    detach();
    state_ = std::move(other.state_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  detach();
}

Result<void> NamedThread::join() {
  if (!state_) return fail("The thread was already joined or detached.", ErrorKind::InvalidInput);
  auto state = std::move(state_);
  // A thread waiting for its own end (its owner dropped on it) would wait forever, and the system
  // refuses: it is let go instead, so its resources go when it ends.
  if (pthread_equal(state->handle, pthread_self()) != 0) {
    pthread_detach(state->handle);
    return fail("A thread cannot wait for its own end.", ErrorKind::InvalidInput);
  }
  pthread_join(state->handle, nullptr);
  if (state->failed) return fail(state->escaped_error);
  return {};
}

void NamedThread::detach() {
  if (!state_) return;
  pthread_detach(state_->handle);
  state_.reset();
}

const std::string& NamedThread::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

Result<NamedThread> spawn_named_thread(std::string name, std::function<void()> fn,
                                       ThreadOptions options) {
  auto state = std::make_shared<ThreadState>();
  state->name = std::move(name);
  state->body = std::move(fn);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (options.stack_size_bytes != 0) {
    int rc = pthread_attr_setstacksize(&attributes, options.stack_size_bytes);
    if (rc != 0) {
      pthread_attr_destroy(&attributes);
      return fail(os_error_text(rc));
    }
  }
  auto* holder = new std::shared_ptr<ThreadState>(state);
  int rc = pthread_create(&state->handle, &attributes, thread_entry, holder);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete holder;
    return fail(os_error_text(rc));
  }
  NamedThread thread;
  thread.state_ = std::move(state);
  return thread;
}

const std::string& current_thread_name() {
  return current_name;
}

std::string system_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Step back over continuation bytes so a character is never split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace torvel
