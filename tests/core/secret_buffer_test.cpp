// Memory for a password being typed: it holds the bytes given, and every page of it is left out
// of a core file for as long as it lives.

#include "core/secret_buffer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "fixtures/dump_marks.h"

namespace torvel {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

TEST(SecretBuffer, HoldsTheTextOnPagesLeftOutOfCoreFiles) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"a short password", "Tr0ub4dor&3"},
      {"one byte short of a page", std::string(kPage - 1, 'x')},
      {"a whole page", std::string(kPage, 'y')},
      {"several pages and a bit", std::string(3 * kPage + 5, 'z') + "ä"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = SecretBuffer::copy_of(c.text);
    ASSERT_TRUE(buffer) << buffer.error().message;
    EXPECT_EQ(buffer->text(), c.text);
    EXPECT_NE(buffer->text().data(), c.text.data());
    EXPECT_TRUE(testing::kept_out_of_core_files(buffer->text().data(), buffer->size()));
    // Whole pages of its own: nothing else shares a page that a core file would skip.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->text().data()) % kPage, 0u);
  }
}

// The check itself tells marked memory from the rest: an ordinary string's bytes are dumped.
TEST(SecretBuffer, OrdinaryMemoryIsDumped) {
  const std::string plain(2 * kPage, 'p');
  EXPECT_FALSE(testing::kept_out_of_core_files(plain.data(), plain.size()));
}

TEST(SecretBuffer, AllocatedMemoryIsZeroAndMovesWithItsOwner) {
  auto buffer = SecretBuffer::allocate(100);
  ASSERT_TRUE(buffer) << buffer.error().message;
  for (const std::byte b : buffer->bytes())
    ASSERT_EQ(b, std::byte{0});
  buffer->as<char>()[0] = 's';
  const char* pages = buffer->text().data();
  SecretBuffer moved = std::move(*buffer);
  EXPECT_EQ(buffer->size(), 0u);
  EXPECT_EQ(moved.text().data(), pages);
  EXPECT_EQ(moved.text()[0], 's');
  EXPECT_TRUE(testing::kept_out_of_core_files(pages, moved.size()));

  auto empty = SecretBuffer::copy_of("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "");
}

// A process that crashes while it holds a password: the pages are still marked when the signal
// comes (the core file itself may not be writable here, so the mark is what is checked).
TEST(SecretBuffer, AProcessKilledWhileHoldingAPasswordHasItsPagesMarked) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto buffer = SecretBuffer::copy_of("correct horse battery staple");
    const char answer =
        buffer && testing::kept_out_of_core_files(buffer->text().data(), buffer->size()) ? 'y'
                                                                                         : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGABRT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  EXPECT_EQ(answer, 'y');
}

}  // namespace
}  // namespace torvel
