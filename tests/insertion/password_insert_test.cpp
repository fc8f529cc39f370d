// Text for a password field leaves no trace in the log: not even its length or its hash.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "fake_desktop.h"
#include "fixtures/temp_data_folder.h"
#include "insertion/insert_text.h"
#include "insertion/log_text.h"

namespace torvel::insertion {
namespace {

TEST(PasswordInsert, TheLogSaysNothingOfTheText) {
  torvel::testing::TempDataFolder folder;
  const std::string secret = "correct horse battery staple";
  for (const bool password_field : {false, true}) {
    FakeDesktop fake;
    fake.windows.windows[5] = {100, "Sign in", "/usr/bin/mousepad", std::nullopt};
    fake.windows.active = 5;
    std::optional<std::string> pasted;
    fake.input.on_chord = [&](char letter) {
      if (letter == 'V') pasted = fake.clipboard.fetch({0, 100});
    };
    InsertionTarget target;
    target.hwnd = 5;
    target.process_id = 100;
    target.password_field = password_field;
    const auto log_path = folder.file(password_field ? "password.log" : "plain.log");
    ASSERT_TRUE(install_log_file(log_path));
    auto outcome = insert_text(fake.desktop(), secret, target);
    uninstall_log_sink();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(pasted, secret);

    std::ifstream in(log_path);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(log.str().find("horse"), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find(text_log_fingerprint(secret)) != std::string::npos, !password_field)
        << log.str();
    EXPECT_NE(log.str().find("insert text completed"), std::string::npos) << log.str();
  }
}

}  // namespace
}  // namespace torvel::insertion
