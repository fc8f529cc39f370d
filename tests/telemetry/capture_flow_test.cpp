// Usage events end to end against a capture server on 127.0.0.1: what is sent, when nothing is,
// and the diagnostics line each outcome leaves.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "fixtures/fake_http_server.h"
#include "fixtures/silent_service.h"
#include "fixtures/temp_data_folder.h"
#include "settings/stored_settings.h"
#include "telemetry/analytics_client.h"
#include "telemetry/distinct_id.h"
#include "telemetry/event_pool.h"
#include "telemetry/usage_events.h"

namespace torvel::telemetry {
namespace {

using testing::FakeHttpServer;
using testing::TempDataFolder;
using namespace std::chrono_literals;

// Gives an environment variable a value, or removes it when there is none, and puts the former
// state back at the end of the scope. Scopes for the same name may nest, since the inner one is
// undone first. The environment is shared by the whole process, so background tasks that read it
// should have finished before a scope ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid after setenv.
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  // A variable that was not set before is removed again, not left behind as an empty string.
  ~ScopedEnv() { set(old_); }
  // A copy would restore the variable a second time, possibly after another scope has changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Runs usage events against a local server, with settings, installation id and log in a temporary
// folder. Members are built in the order written and destroyed in reverse: the server has to exist
// before its address goes into the environment, and the variables are restored before the server
// and the folder go.
class CaptureFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    server.respond("POST", "/i/v0/e/", 200, "{\"status\":\"Ok\"}");
    ASSERT_TRUE(install_log_file(folder.file("diagnostics.log")).has_value());
  }
  // The log sink is shared by the process and writes into the folder, so it is removed here,
  // before the fixture's members are destroyed.
  void TearDown() override { uninstall_log_sink(); }

  void analytics(bool on) {
    folder.write("Torvel/settings.json",
                 std::string("{\"AnalyticsEnabled\": ") + (on ? "true" : "false") + "}");
  }
  // The telemetry lines of the diagnostics log, without their time and target prefix.
  std::vector<std::string> posthog_lines() const {
    std::vector<std::string> lines;
    std::istringstream log(folder.read("diagnostics.log"));
    for (std::string line; std::getline(log, line);) {
      const auto at = line.find("[INFO] posthog ");
      // "[INFO] " is 7 characters long, so the kept text starts at "posthog".
      if (at != std::string::npos) lines.push_back(line.substr(at + 7));
    }
    return lines;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A body that does
  // not parse is reported and left out, so the result can be shorter than the list of requests.
  std::vector<json::Value> bodies() const {
    std::vector<json::Value> out;
    for (const auto& request : server.requests()) {
      auto body = json::parse(request.body);
      EXPECT_TRUE(body.has_value()) << request.body;
      if (body) out.push_back(std::move(*body));
    }
    return out;
  }

  TempDataFolder folder;
  FakeHttpServer server;
  ScopedEnv first_key{"TORVEL_POSTHOG_API_KEY", "loopback-project"};
  // The alternative variable names are removed, so that values from the machine running the tests
  // cannot take part.
  ScopedEnv second_key{"POSTHOG_API_KEY", std::nullopt};
  // The extra slashes at the end must not reach the request path, since the server answers at
  // exactly /i/v0/e/.
  ScopedEnv first_host{"TORVEL_POSTHOG_HOST", server.base_url() + "//"};
  ScopedEnv second_host{"POSTHOG_HOST", std::nullopt};
};

TEST_F(CaptureFlow, EachEventIsOneRequestWithItsProperties) {
  analytics(true);
  track_app_opened();
  track_dictation_started("whisper");
  std::string text = "two  words\n";
  track_dictation_outcome({"parakeet", "FocusLost", text});
  text = "changed after the call";  // the task has its own copy
  track_dictation_outcome({"whisper", "NoSpeech", "not counted"});
  track_dictation_outcome({"elvar", "Idle", std::nullopt}, false);
  // The events are sent by background tasks, so neither the requests nor the log can be read
  // before these are done.
  ASSERT_TRUE(wait_for_usage_event_tasks(20s));

  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 5u);
  // Holds pointers into the list of bodies, which is const and so cannot move them. The two
  // dictation_completed events share one key, which is why they are compared separately below.
  std::map<std::string, const json::Value*> by_event;
  for (const auto& body : sent) {
    EXPECT_EQ(body.find("api_key")->as_string(), "loopback-project");
    by_event[body.find("event")->as_string()] = &body;
  }
  // Read only now because the file does not exist until the first event needs an identity. The
  // events carry an id derived from its content.
  const std::string id = distinct_id_for(folder.read("Torvel/installation-id"));
  for (const auto& body : sent)
    EXPECT_EQ(body.find("distinct_id")->as_string(), id);

  auto properties = [&](const std::string& event) {
    std::map<std::string, std::string> out;
    for (const auto& member : by_event.at(event)->find("properties")->as_object()) {
      // Values are compared as JSON text, so the boolean true and the string "true" stay
      // different.
      out[member.key] = json::to_string(member.value);
    }
    return out;
  };
  using Props = std::map<std::string, std::string>;
  const Props common = {{"source", "\"desktop-shell\""},
                        {"app_version", "\"0.1.18\""},
                        {"platform", "\"linux\""},
                        {"arch", "\"x86_64\""}};
  auto with = [&](Props own) {
    // insert does not overwrite existing keys, so an event's own property would win over a common
    // one of the same name.
    own.insert(common.begin(), common.end());
    return own;
  };
  EXPECT_EQ(properties("app_opened"), common);
  EXPECT_EQ(properties("dictation_started"), with({{"engine", "\"whisper\""}}));
  // A transcript was passed with this outcome, yet no word_count is expected.
  EXPECT_EQ(properties("dictation_failed"),
            with({{"engine", "\"whisper\""}, {"commit", "true"}, {"state", "\"NoSpeech\""}}));
  // Two dictation_completed events: the one with a transcript carries its word count.
  std::vector<Props> completed;
  for (const auto& body : sent) {
    if (body.find("event")->as_string() != "dictation_completed") continue;
    Props props;
    for (const auto& member : body.find("properties")->as_object())
      props[member.key] = json::to_string(member.value);
    completed.push_back(props);
  }
  ASSERT_EQ(completed.size(), 2u);
  // "two  words\n" counts as 2: neither the double space nor the line break at the end adds a
  // word.
  const Props pending = with({{"engine", "\"parakeet\""},
                              {"commit", "true"},
                              {"state", "\"FocusLost\""},
                              {"word_count", "2"}});
  const Props discarded =
      with({{"engine", "\"elvar\""}, {"commit", "false"}, {"state", "\"Idle\""}});
  // The tasks may finish in either order, so both arrangements are accepted.
  EXPECT_TRUE((completed[0] == pending && completed[1] == discarded) ||
              (completed[1] == pending && completed[0] == discarded));

  auto lines = posthog_lines();
  // Log lines follow the order in which the tasks finished, which varies from run to run.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "posthog app_opened capture ok", "posthog dictation_completed capture ok",
                "posthog dictation_completed capture ok", "posthog dictation_failed capture ok",
                "posthog dictation_started capture ok"}));
}

TEST_F(CaptureFlow, NothingIsSentOrLoggedWithoutConsentOrKey) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;  // nothing: no settings file
    std::optional<std::string> key;
  };
  // The third file says true but lacks its closing brace, and settings that cannot be parsed count
  // as no consent. A key made only of spaces counts as no key.
  const std::vector<Case> cases = {
      {"new installation", std::nullopt, "loopback-project"},
      {"analytics off", "{\"AnalyticsEnabled\": false}", "loopback-project"},
      {"unreadable settings", "{\"AnalyticsEnabled\": true", "loopback-project"},
      {"no key", "{\"AnalyticsEnabled\": true}", std::nullopt},
      {"blank key", "{\"AnalyticsEnabled\": true}", " "},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Takes away the file of the previous case; it is no error if there is none, as in the first
    // round.
    std::filesystem::remove(folder.file("Torvel/settings.json"), ignored);
    if (c.settings) folder.write("Torvel/settings.json", *c.settings);
    // Covers the fixture's key for this round only and gives it back at the end of the loop body.
    ScopedEnv key("TORVEL_POSTHOG_API_KEY", c.key);
    track_app_opened();
    track_dictation_started("whisper");
    ASSERT_TRUE(wait_for_usage_event_tasks(20s)) << c.name;
    // The server counts across the whole test, so zero here also covers the earlier cases.
    EXPECT_EQ(server.request_count(), 0u) << c.name;
    EXPECT_TRUE(posthog_lines().empty()) << c.name;
    // The identifier is created only when an event is really going out, so without consent or key
    // no identity is left on the disk.
    EXPECT_FALSE(std::filesystem::exists(folder.file("Torvel/installation-id"))) << c.name;
  }
}

// Reading the opt-in must not rewrite the settings (no key moved out, no lists imported).
TEST_F(CaptureFlow, ReadingConsentChangesNothingOnDisk) {
  const std::string settings =
      "{\"AnalyticsEnabled\": true, \"ApiKey\": \"sk-legacy\", \"CustomVocabulary\": [\"Torvel\"]}";
  folder.write("Torvel/settings.json", settings);
  capture_usage_event("app_opened", {});
  // No waiting is needed, as capture_usage_event does its work on the calling thread.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(folder.read("Torvel/settings.json"), settings);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder.file("Torvel")))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // The identifier is the one new entry; a database for the vocabulary or a separate store for the
  // key would show up here.
  EXPECT_EQ(entries, (std::vector<std::string>{"installation-id", "settings.json"}));
}

TEST_F(CaptureFlow, FailuresLeaveTheServiceWordingInTheLog) {
  analytics(true);
  struct Case {
    int status;
    std::string body;
    std::string line;
  };
  // 400 and 413 share one wording, 429 leaves out the service's text, and 500 and 503 name their
  // status. 404 and 302 are reported as unexpected, while 204 counts as success just like 200.
  const std::vector<Case> cases = {
      {400, "bad event", "posthog app_opened capture failed error=Bad Request: bad event"},
      {413, "too big", "posthog app_opened capture failed error=Bad Request: too big"},
      {429, "slow down", "posthog app_opened capture failed error=Rate limited"},
      {500, "oops", "posthog app_opened capture failed error=Server Error (HTTP 500): oops"},
      {503, "", "posthog app_opened capture failed error=Server Error (HTTP 503): "},
      {404, "nope",
       "posthog app_opened capture failed error=Connection Error: Unexpected HTTP status 404: "
       "nope"},
      {302, "moved",
       "posthog app_opened capture failed error=Connection Error: Unexpected HTTP status 302: "
       "moved"},
      {204, "", "posthog app_opened capture ok"},
  };
  std::size_t expected_lines = 0;
  for (const Case& c : cases) {
    server.respond("POST", "/i/v0/e/", c.status, c.body, "text/plain");
    capture_usage_event("app_opened", {});
    const auto lines = posthog_lines();
    // The log grows over the cases, so each one must add exactly one line. The count is raised
    // inside the assertion, which evaluates its arguments once.
    ASSERT_EQ(lines.size(), ++expected_lines) << c.status;
    EXPECT_EQ(lines.back(), c.line);
  }
  // One request for each case: neither the rate limit nor a server error is tried again, and the
  // redirect is not followed.
  EXPECT_EQ(server.request_count(), cases.size());

  // Nobody listening.
  ScopedEnv refused("TORVEL_POSTHOG_HOST", "http://127.0.0.1:1");
  capture_usage_event("dictation_started", {{"engine", std::string("whisper")}});
  const auto lines = posthog_lines();
  ASSERT_EQ(lines.size(), expected_lines + 1);
  // Only the beginning is compared, because the rest describes the network failure and may differ
  // between systems.
  EXPECT_TRUE(
      lines.back().starts_with("posthog dictation_started capture failed error=Connection Error: "))
      << lines.back();
}

TEST_F(CaptureFlow, AnIdentityThatCannotBeReadSkipsTheEvent) {
  analytics(true);
  // A folder in the place of the file makes reading fail whatever the user's rights are, even for
  // root, which a change of permissions would not.
  std::filesystem::create_directories(folder.file("Torvel/installation-id"));
  capture_usage_event("dictation_failed", {});
  // Without its identity the event is dropped, not sent under a substitute.
  EXPECT_EQ(server.request_count(), 0u);
  const auto lines = posthog_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("posthog dictation_failed skipped: unable to derive analytics id "
                           "error=Unable to read .*installation-id: Is a directory.*")))
      << lines[0];
}

TEST_F(CaptureFlow, AServiceThatDoesNotAnswerIsGivenUpOnTime) {
  server.on("POST", "/slow/i/v0/e/", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.status = 200;
  });
  AnalyticsClient client{"loopback-project", server.url("/slow"), 1000ms, 300ms};
  const auto started = std::chrono::steady_clock::now();
  auto sent = capture(client, make_usage_event("app_opened", "id"));
  // The bound lies above both limits given to the client, 1000 ms and 300 ms, but below the 1500
  // ms the server sleeps. It can hold only if the client stopped waiting by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().message.starts_with("Connection Error: ")) << sent.error().message;
}

TEST(InstallationId, CreatedOnceAndAgreedOnByRacingTasks) {
  TempDataFolder folder;
  const auto root = folder.file("Torvel");
  // The async policy puts each call on its own thread; with the default policy they could run one
  // after another inside get(), and there would be no race.
  std::vector<std::future<Result<std::string>>> racers;
  for (int i = 0; i < 8; ++i)
    racers.push_back(std::async(std::launch::async, [&] { return installation_id(root); }));
  std::set<std::string> seen;
  for (auto& racer : racers) {
    auto id = racer.get();
    ASSERT_TRUE(id.has_value()) << id.error().message;
    seen.insert(*id);
  }
  // Eight callers and one distinct value: those that lost the race took the winner's identifier
  // instead of returning their own.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::regex_match(*seen.begin(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(folder.read("Torvel/installation-id"), *seen.begin());
  EXPECT_EQ(installation_id(root).value(), *seen.begin());
  // Only the identifier is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root),
                          std::filesystem::directory_iterator()),
            1);
  // An existing identifier is used exactly as it is.
  folder.write("Torvel/installation-id", " Kept As Is\n");
  // The spaces, the capitals and the line break all come back, so a stored identifier is neither
  // trimmed nor checked for its form.
  EXPECT_EQ(installation_id(root).value(), " Kept As Is\n");
}

TEST(UsageEventPool, AFullPoolDropsInsteadOfQueueing) {
  std::promise<void> release;
  // Each task gets its own copy of the shared future, so one set_value lets all of them go at
  // once.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  // The tasks block until released, so no place becomes free while the pool is being filled to its
  // limit.
  for (std::size_t i = 0; i < kMaxUsageEventTasks; ++i) {
    ASSERT_TRUE(submit_usage_event_task([released, &ran] {
      released.wait();
      ++ran;
    }));
  }
  EXPECT_FALSE(submit_usage_event_task([&ran] { ++ran; }));
  // The tasks are still held back, so this wait has to run out and report false.
  EXPECT_FALSE(wait_for_usage_event_tasks(50ms));
  release.set_value();
  ASSERT_TRUE(wait_for_usage_event_tasks(10s));
  // An exact match also shows that the refused task never ran later.
  EXPECT_EQ(ran.load(), static_cast<int>(kMaxUsageEventTasks));
  // Finished tasks give their places back, so the pool accepts work again.
  EXPECT_TRUE(submit_usage_event_task([&ran] { ++ran; }));
  ASSERT_TRUE(wait_for_usage_event_tasks(10s));
  EXPECT_EQ(ran.load(), static_cast<int>(kMaxUsageEventTasks) + 1);
}

// A task still running when the program ends finishes before the static objects it reads go.
TEST(UsageEventPool, ExitWaitsForTheRunningTaskBeforeStaticsGo) {
  // EXPECT_EXIT runs the block in a child process and compares the exit code and what was written
  // to stderr.
  EXPECT_EXIT(
      {
        std::promise<void> begun;
        auto started = begun.get_future();
        (void)submit_usage_event_task([&begun] {
          // The promise lives on the stack of the block, but std::exit does not unwind it, so the
          // reference stays valid while the task runs on.
          begun.set_value();
          // Keeps the task busy well after the main thread has called std::exit.
          std::this_thread::sleep_for(300ms);
          const auto copy = settings::default_stored_settings();
          // This line is what the parent looks for, so the test passes only if the task reached
          // its end with readable defaults.
          std::fprintf(stderr, "task done sounds=%d\n", copy.sounds_enabled ? 1 : 0);
        });
        started.wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "task done sounds=1");
}

// The running tasks finish, the queued ones are dropped, later ones are refused.
TEST(UsageEventPool, AStoppedPoolDropsWhatWasQueuedAndRefusesTheRest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> begun{0};
  std::atomic<int> ran{0};
  // Three tasks more than there are workers: one for each worker to hold and three that stay in
  // the queue.
  for (std::size_t i = 0; i < kUsageEventWorkers + 3; ++i) {
    ASSERT_TRUE(submit_usage_event_task([released, &begun, &ran] {
      ++begun;
      released.wait();
      ++ran;
    }));
  }
  // Once this many tasks have begun, all workers are blocked and the other three are certain to be
  // queued.
  while (begun.load() < static_cast<int>(kUsageEventWorkers))
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(usage_event_workers_stopping());
  // Stopping waits for the running tasks, and these wait for the release below. Called on this
  // thread, it would never return.
  std::thread stopper([] { stop_usage_event_workers(); });
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  // The stop must have begun before the tasks are released, or the workers could still fetch
  // queued ones. The limit of 5 s keeps a broken stop from hanging the test here.
  while (!usage_event_workers_stopping() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), static_cast<int>(kUsageEventWorkers));
  EXPECT_FALSE(submit_usage_event_task([&ran] { ++ran; }));
  // The dropped tasks no longer count as outstanding, so this wait succeeds although they never
  // ran.
  EXPECT_TRUE(wait_for_usage_event_tasks(1s));
  // Stopping a second time returns without doing harm and does not bring the dropped tasks back.
  stop_usage_event_workers();
  EXPECT_EQ(ran.load(), static_cast<int>(kUsageEventWorkers));
}

// Quitting with analytics on and a service that never answers: the queued events are dropped
// and the ones under way are cut, rather than each waiting for its own time-out.
TEST(UsageEventPool, QuittingDoesNotWaitForAServiceThatNeverAnswers) {
  struct Case {
    const char* name;
    // Chooses where the request gets stuck: true waits for a reply on an open connection, false is
    // still trying to connect.
    bool connects;
  };
  const std::vector<Case> cases = {{"connects, never replies", true},
                                   {"never completes the connection", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataFolder folder;
    folder.write("Torvel/settings.json", "{\"AnalyticsEnabled\": true}");
    ASSERT_TRUE(install_log_file(folder.file("diagnostics.log")).has_value());
    testing::SilentService service(c.connects);
    ScopedEnv key("TORVEL_POSTHOG_API_KEY", "loopback-project");
    ScopedEnv host("TORVEL_POSTHOG_HOST", service.base_url());
    const auto started = std::chrono::steady_clock::now();
    // The block runs in a child process, so std::exit ends only that one, and the time measured
    // around it covers the child's whole life, including its 300 ms pause.
    EXPECT_EXIT(
        {
          for (int i = 0; i < 5; ++i)
            track_app_opened();
          std::this_thread::sleep_for(300ms);  // the first requests are under way
          std::fprintf(stderr, "quitting\n");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "quitting");
    const auto took = std::chrono::steady_clock::now() - started;
    uninstall_log_sink();
    // A generous bound: the requests' own time-outs are 5 s to connect and 10 s in all.
    EXPECT_LT(took, 3s);
    std::printf("%s: exited %lld ms after the start (300 ms of it before quitting)\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Only the requests under way left a line, each of them cut short.
    std::istringstream log(folder.read("diagnostics.log"));
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) {
      // Other lines may be in the log as well; only those about this event are counted.
      if (line.find("posthog app_opened") == std::string::npos) continue;
      ++lines;
      EXPECT_NE(line.find("was cancelled"), std::string::npos) << line;
    }
    // A worker has at most one request under way, so a further line would mean that a queued event
    // was attempted instead of dropped.
    EXPECT_LE(lines, kUsageEventWorkers);
  }
}

}  // namespace
}  // namespace torvel::telemetry
