/*
 * Checks how an exception becomes the payload text of a panic, and how a captured panic reads in
 * the log file.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/fatal_error.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::app {
namespace {

TEST(FatalError, PayloadText) {
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::runtime_error("Failed to setup app: x"))),
            "Failed to setup app: x");
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::string("owned text"))), "owned text");
  // The literal decays to const char*, a different thrown type from the std::string above.
  EXPECT_EQ(panic_payload(std::make_exception_ptr("borrowed text")), "borrowed text");
  EXPECT_EQ(panic_payload(std::make_exception_ptr(42)), "non-string panic payload");
}

TEST(FatalError, CapturedLine) {
  testing::TempDataFolder folder;
  ASSERT_TRUE(install_log_file(folder.file("torvel.log")).has_value());
  log_captured_panic("src/app/run.cpp:12:5", "boom");
  uninstall_log_sink();
  // The match starts at the log target, so whatever precedes it on the line goes unchecked.
  EXPECT_NE(folder.read("torvel.log")
                .find("[torvel_shell_lib::diagnostics][INFO] panic captured "
                      "location=src/app/run.cpp:12:5 payload=boom\n"),
            std::string::npos);
}

}  // namespace
}  // namespace torvel::app
