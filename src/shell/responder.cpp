/*
 * Carries one command's answer to its `deliver` callback. Each way of answering, including being
 * destroyed or overwritten while unanswered, ends in settle(), which checks and sets the
 * `answered` flag.
 */
#include "shell/responder.h"

#include <nlohmann/json.hpp>

namespace torvel::shell {

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_unique<State>(State{std::move(command), std::move(deliver), false})) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  // Assigning a responder to itself must not reject its own pending call.
  if (this != &other) {
    if (state_ && !state_->answered) settle(false, "command " + state_->command + " was dropped");
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered) {
    settle(false, "command " + state_->command + " ended without an answer");
  }
}

void Responder::resolve(std::string json) {
  if (!nlohmann::json::accept(json)) {
    settle(false, "command " + (state_ ? state_->command : std::string()) +
                      " produced a result that is not JSON");
    return;
  }
  settle(true, std::move(json));
}

void Responder::resolve_written(std::string json) {
  settle(true, std::move(json));
}

void Responder::reject(std::string error) {
  settle(false, std::move(error));
}

void Responder::settle(bool ok, std::string text) {
  if (!state_ || state_->answered) return;
  // Marked before the callback runs, so an answer made from inside `deliver` finds the call
  // settled and is ignored.
  state_->answered = true;
  if (state_->deliver) state_->deliver(ok, std::move(text));
}

}  // namespace torvel::shell
