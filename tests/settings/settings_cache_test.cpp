// The kept settings: served from memory while nothing changed, and never once another writer (in
// this process or another, through the same code) changed settings.json or torvel.db.

#include "settings/settings_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "core/file_io.h"
#include "core/file_stamp.h"
#include "fixtures/child_processes.h"
#include "fixtures/temp_data_folder.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/data_paths.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::settings {
namespace {

constexpr auto kChildLimit = std::chrono::seconds(60);

// Swaps in a fake credential store, so that nothing here touches the real one of the machine, and
// clears the cached key on both sides of each test.
class KeptSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_store_ = platform::use_credential_store(credentials_);
    clear_cached_azure_api_key();
  }
  void TearDown() override {
    platform::use_credential_store(previous_store_);
    clear_cached_azure_api_key();
  }

  std::shared_ptr<platform::FakeCredentialStore> credentials_ =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::CredentialStore> previous_store_;
};

// Tests vary the hangover among three-digit values such as 700 and 800, so settings.json keeps its
// length and a cache comparing sizes alone would miss the change.
AppSettings saved_settings(std::int32_t hangover_ms) {
  AppSettings settings = default_app_settings();
  settings.hangover_ms = hangover_ms;
  settings.user_dictionary = {ReplacementEntry{"torvel", "Torvel", false},
                              VocabularyEntry{"Quokka", true}};
  return settings;
}

// Runs `body` in a child process: another writer using the same code.
void in_another_process(const std::function<Result<void>()>& body) {
  // An expectation that failed inside the child would not count in this process. The body
  // therefore returns a Result, which becomes exit code 0 or 1, and the error text goes to stderr
  // because it cannot be handed back otherwise.
  const auto codes =
      testing::run_in_child_processes({[&body]() -> int {
                                        auto done = body();
                                        if (done) return 0;
                                        std::fprintf(stderr, "%s\n", done.error().message.c_str());
                                        return 1;
                                      }},
                                      kChildLimit);
  EXPECT_EQ(codes, std::vector<int>{0});
}

// Each case makes one change behind the caches' backs and expects the next load to show it. Both
// files have to be watched, since a learned word changes torvel.db while settings.json stays as it
// was.
TEST_F(KeptSettings, EveryWriterInEitherProcessShowsInTheNextLoad) {
  struct Case {
    const char* name;
    std::function<void(const TorvelDataPaths&)> change;
  };
  const Case cases[] = {
      {"another process saves, the file as long as before",
       [](const TorvelDataPaths&) {
         in_another_process([] { return persist_settings(saved_settings(800)); });
       }},
      {"another process learns a word into torvel.db",
       [](const TorvelDataPaths& paths) {
         // Saves the dictionary alone, with the same hangover of 700, so the word "Wombat" is the
         // one difference to be noticed.
         in_another_process([&paths]() -> Result<void> {
           auto settings = saved_settings(700);
           settings.user_dictionary.push_back(VocabularyEntry{"Wombat", true});
           return save_dictionary_entries(user_data_db_path(data_root(paths)),
                                          settings.user_dictionary);
         });
       }},
      {"another process removes settings.json",
       [](const TorvelDataPaths& paths) {
         in_another_process([&paths]() -> Result<void> {
           std::filesystem::remove(paths.settings_path);
           return {};
         });
       }},
      {"this process saves",
       [](const TorvelDataPaths&) { ASSERT_TRUE(persist_settings(saved_settings(900))); }},
      {"torvel.db is removed and made anew",
       [](const TorvelDataPaths& paths) {
         // The new database has lost the saved dictionary entries, so the settings loaded
         // afterwards differ although settings.json was not touched.
         std::filesystem::remove(user_data_db_path(data_root(paths)));
         ASSERT_TRUE(open_user_data_db(user_data_db_path(data_root(paths))));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the paths are resolved, so that they lead into this folder; a new one
    // per case keeps the changes apart.
    testing::TempDataFolder folder;
    const auto paths = resolve_data_paths().value();
    ASSERT_TRUE(persist_settings(saved_settings(700)));

    // Two independent copies of the same files; the step 0 trusts a file replaced by rename at
    // once (its inode tells), as no case here writes in place.
    SettingsCache first(0);
    SettingsCache second(0);
    int loads = 0;
    // Counts the loads made through the caches; the direct calls of load_settings below are not
    // counted.
    const auto load = [&] {
      ++loads;
      return load_settings(paths);
    };
    const auto before = load_settings(paths).value();
    for (auto* cache : {&first, &second}) {
      ASSERT_EQ(cache->reload(paths, load).value(), before);
      EXPECT_EQ(cache->current(paths), before) << "kept";
    }
    // One load per cache: the calls of current in between were answered from memory.
    EXPECT_EQ(loads, 2);
    // Fills the shared cache behind load_settings_cached before the change, otherwise the checks
    // at the end could not catch a stale copy.
    ASSERT_EQ(load_settings_cached(paths).value(), before);

    c.change(paths);

    const auto after = load_settings(paths).value();
    // Guards the checks that follow: if the change had no effect on the loaded settings, a stale
    // copy would pass them unnoticed.
    EXPECT_NE(after, before);
    for (auto* cache : {&first, &second}) {
      // current has to refuse the old copy by itself, before any reload. The second cache is asked
      // after the first has reloaded, so it must notice the change on its own.
      EXPECT_EQ(cache->current(paths), std::nullopt);
      EXPECT_EQ(cache->reload(paths, load).value(), after);
      EXPECT_EQ(cache->current(paths), after);
    }
    // The first call has to notice the change; the second may come from memory and must still give
    // the new settings.
    EXPECT_EQ(load_settings_cached(paths).value(), after);
    EXPECT_EQ(load_settings_cached(paths).value(), after);
  }
}

TEST_F(KeptSettings, OtherPathsAndFailedLoadsAreNeverServed) {
  testing::TempDataFolder folder;
  const auto paths = resolve_data_paths().value();
  ASSERT_TRUE(persist_settings(saved_settings(700)));
  SettingsCache cache(0);
  ASSERT_TRUE(cache.reload(paths, [&] { return load_settings(paths); }));
  // The files on disk are unchanged here; a different settings path alone must be enough for the
  // kept copy to be withheld.
  auto elsewhere = paths;
  elsewhere.settings_path += ".other";
  EXPECT_EQ(cache.current(elsewhere), std::nullopt);

  // A failed load must also drop the copy kept before it. Since nothing on disk changed, that copy
  // would otherwise still look current and hide the failure.
  auto failed = cache.reload(paths, []() -> Result<AppSettings> { return fail("no"); });
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(cache.current(paths), std::nullopt);

  // Fills the cache again, so that forget has something to drop.
  ASSERT_TRUE(cache.reload(paths, [&] { return load_settings(paths); }));
  cache.forget();
  EXPECT_EQ(cache.current(paths), std::nullopt);
}

// A file written in place keeps its inode: only its times tell, and only once they are older than
// the file system's time step. Until then every load reads the file.
TEST_F(KeptSettings, AFileWrittenInPlaceShowsByItsTimes) {
  testing::TempDataFolder folder;
  const auto paths = resolve_data_paths().value();
  ASSERT_TRUE(persist_settings(saved_settings(700)));
  // Uses the default time step, unlike the caches above that are built with 0, because here the
  // age of the file is what counts.
  SettingsCache cache;
  const auto load = [&] { return load_settings(paths); };
  ASSERT_TRUE(cache.reload(paths, load));
  EXPECT_EQ(cache.current(paths), std::nullopt) << "a file this young is read again";

  // The deadline keeps a stamp that never settles from hanging the test; the loop then ends and
  // the check for a kept copy fails instead.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!stamp_is_settled(stamp_path(paths.settings_path).value()) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A second reload is needed although the file is unchanged: the first one saw it while it was
  // too young to be trusted.
  ASSERT_TRUE(cache.reload(paths, load));
  ASSERT_TRUE(cache.current(paths).has_value()) << "kept once settled";

  auto text = read_file(paths.settings_path).value();
  const auto at = text.find("\"HangoverMs\": 700");
  ASSERT_NE(at, std::string::npos) << text;
  // 17 is the length of the text being replaced: 12 for the quoted name, 2 for the colon and
  // blank, 3 for the digits. The new text is just as long, so neither size nor inode gives the
  // change away.
  text.replace(at, 17, "\"HangoverMs\": 800");
  ASSERT_TRUE(write_whole_file(paths.settings_path, text, 0600));
  EXPECT_EQ(cache.current(paths), std::nullopt);
  EXPECT_EQ(cache.reload(paths, load).value().hangover_ms, 800);
}

}  // namespace
}  // namespace torvel::settings
