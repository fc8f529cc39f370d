#pragma once

// The one-shot answer to a page's command call. Whichever thread holds it answers once; a second
// answer is ignored, and a responder dropped without an answer rejects the call, so every call
// is settled exactly once.

#include <functional>
#include <memory>
#include <string>

namespace torvel::shell {

class Responder {
 public:
  // Receives (true, JSON text) or (false, error text), once.
  using Deliver = std::function<void(bool ok, std::string text)>;

  Responder() = default;
  Responder(std::string command, Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Answers with a JSON value (its text). Text that is not one JSON value rejects the call.
  void resolve(std::string json);
  // Answers with JSON that the program's own writer produced, without parsing it again (large
  // answers such as the setup snapshot).
  void resolve_written(std::string json);
  // Rejects with an error text.
  void reject(std::string error);
  bool answered() const { return !state_ || state_->answered; }

 private:
  struct State {
    std::string command;
    Deliver deliver;
    bool answered = false;
  };
  void settle(bool ok, std::string text);
  std::unique_ptr<State> state_;
};

}  // namespace torvel::shell
