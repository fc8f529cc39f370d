/*
 * Covers the path of a call between a page's script and the program. A message is parsed into id,
 * command and arguments; a responder settles the call once, with a result or an error; and the
 * answer goes back as a line of script. The remaining tests check which addresses count as the
 * program's own pages and how shared values are stored by type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/messages.h"
#include "core/json/value.h"
#include "shell/bridge.h"
#include "shell/managed_state.h"
#include "shell/responder.h"

namespace torvel::shell {
namespace {

// The id stays JSON text, quotes included, so it can be put into an answering script unchanged: 7
// gives 7 and "a-1" keeps its quotes. Missing and null arguments both become {}, and unknown
// members are ignored.
TEST(BridgeMessage, ReadsCalls) {
  const struct {
    const char* message;
    const char* id;
    const char* command;
    const char* args;
  } cases[] = {
      {R"({"id":7,"cmd":"load_setup_snapshot"})", "7", "load_setup_snapshot", "{}"},
      {R"({"id":"a-1","cmd":"stop_dictation","args":{"commit":true}})", "\"a-1\"", "stop_dictation",
       R"({"commit":true})"},
      {R"({"id":1,"cmd":"x","args":null})", "1", "x", "{}"},
      {R"({"cmd":"x","id":2,"args":{"n":1.5,"s":"é"},"extra":1})", "2", "x",
       R"({"n":1.5,"s":"é"})"},
  };
  for (const auto& c : cases) {
    auto call = parse_bridge_message(c.message);
    ASSERT_TRUE(call.has_value()) << c.message;
    EXPECT_EQ(call->id_json, c.id);
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args_json, c.args);
  }
}

TEST(BridgeMessage, RejectsBadMessages) {
  const struct {
    const char* message;
    // Whether the error still carries the id, without which the page could not be told which call
    // failed. Only whole numbers and strings count as ids, so 1.5 and {} leave none.
    bool has_id;
  } cases[] = {
      {"not json", false},
      {"[1,2]", false},
      {R"({"cmd":"x"})", false},
      {R"({"id":1.5,"cmd":"x"})", false},
      {R"({"id":{},"cmd":"x"})", false},
      {R"({"id":3})", true},
      {R"({"id":3,"cmd":""})", true},
      {R"({"id":3,"cmd":5})", true},
      {R"({"id":3,"cmd":"x","args":[1]})", true},
  };
  for (const auto& c : cases) {
    auto call = parse_bridge_message(c.message);
    ASSERT_FALSE(call.has_value()) << c.message;
    EXPECT_EQ(call.error().id_json.has_value(), c.has_id) << c.message;
  }
}

// Arguments nested `levels` containers deep, alternating arrays and objects.
std::string nested_message(int levels) {
  std::string open;
  std::string close;
  for (int i = 0; i < levels; ++i) {
    // Closers go in at the front so that the innermost container closes first: two levels give
    // [{"k": and }], which makes [{"k":1}] around the number.
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return R"({"id":9,"cmd":"save_settings","args":{"a":)" + open + "1" + close + "}}";
}

// Nesting is refused before anything recursive meets it: 75,000 levels (a 150 KB message) once
// overflowed the stack. Arguments as deep as the strict reader takes still pass through whole.
TEST(BridgeMessage, RefusesNestingDeeperThanTheStrictReaderTakes) {
  const int deepest = json::messages::kRecursionLimit - 2;  // inside args, inside the message
  auto kept = parse_bridge_message(nested_message(deepest));
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  // Parsing the arguments on their own shows that the deepest accepted text was passed on whole.
  auto args = json::parse(kept->args_json);
  EXPECT_TRUE(args.has_value()) << args.error().message;

  // The first count is one level past the limit and checks the exact boundary; the second is far
  // beyond it.
  for (int levels : {deepest + 1, 75'000}) {
    auto call = parse_bridge_message(nested_message(levels));
    ASSERT_FALSE(call.has_value()) << levels;
    // The id is still found in a message that is nested too deeply, so the call can be rejected.
    EXPECT_EQ(call.error().id_json, "9");
    EXPECT_EQ(call.error().message,
              "invalid args for command save_settings: nested deeper than 127 levels");
  }
}

TEST(BridgeScripts, AnswersAndEventsAreSafeScript) {
  // The part before && makes the script do nothing in a page where the receiving object does not
  // exist.
  EXPECT_EQ(resolve_script("7", R"({"a":1})"),
            R"(window.__TORVEL__&&window.__TORVEL__.resolve(7,{"a":1});)");
  // Error texts and event names travel as string literals, whatever they hold.
  EXPECT_EQ(reject_script("\"k\"", "bad \"quote\"\n</script>"),
            R"(window.__TORVEL__&&window.__TORVEL__.reject("k","bad \"quote\"\n</script>");)");
  EXPECT_EQ(
      emit_script("setup-changed-event", R"({"snapshot":null})"),
      R"(window.__TORVEL__&&window.__TORVEL__.emit("setup-changed-event",{"snapshot":null});)");
  EXPECT_EQ(unknown_command_text("load_setup_snapshot"), "command load_setup_snapshot not found");
}

TEST(BridgeScripts, OnlyTheProgramsOwnPagesCount) {
  EXPECT_TRUE(is_app_url("torvel://app/index.html"));
  EXPECT_TRUE(is_app_url("torvel://app/"));
  for (const char* url : {"http://app/index.html", "https://example.com", "torvel://other/",
                          "torvel://app.evil.com/", "file:///etc/passwd", "about:blank", ""}) {
    EXPECT_FALSE(is_app_url(url)) << url;
  }
}

// Records answers in the order they are delivered. The callback holds a pointer to this object, so
// it must outlive the responders that use it.
struct Delivery {
  std::vector<std::pair<bool, std::string>> answers;
  Responder::Deliver sink() {
    return [this](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Delivery delivery;
  {
    Responder responder("cmd", delivery.sink());
    responder.resolve("{\"x\":1}");
    responder.reject("late");
    responder.resolve("2");
  }
  // Checked after the block, so that an extra answer from the destructor would be counted too.
  ASSERT_EQ(delivery.answers.size(), 1u);
  EXPECT_EQ(delivery.answers[0], (std::pair<bool, std::string>{true, "{\"x\":1}"}));
}

TEST(Responder, DroppedOrBadAnswersStillSettleTheCall) {
  Delivery delivery;
  { Responder dropped("forgotten", delivery.sink()); }
  {
    Responder bad("broken", delivery.sink());
    // Results are written into script as they are, so text that is not valid JSON has to become an
    // error.
    bad.resolve("{not json");
  }
  {
    // After the move only the target may answer. If the emptied responder also reported itself as
    // dropped, there would be four answers instead of three.
    Responder moved("moved", delivery.sink());
    Responder target = std::move(moved);
    target.reject("text");
  }
  ASSERT_EQ(delivery.answers.size(), 3u);
  EXPECT_EQ(delivery.answers[0],
            (std::pair<bool, std::string>{false, "command forgotten ended without an answer"}));
  EXPECT_FALSE(delivery.answers[1].first);
  EXPECT_EQ(delivery.answers[2], (std::pair<bool, std::string>{false, "text"}));
}

TEST(ManagedState, FirstValueOfATypeStays) {
  ManagedState state;
  EXPECT_EQ(state.get<int>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<int>(1)));
  // A second value of the same type is refused and not swapped in, so pointers handed out earlier
  // still refer to the current value.
  EXPECT_FALSE(state.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*state.get<int>(), 1);
  EXPECT_TRUE(state.manage(std::make_shared<std::string>("s")));
  EXPECT_EQ(*state.get<std::string>(), "s");
}

}  // namespace
}  // namespace torvel::shell
