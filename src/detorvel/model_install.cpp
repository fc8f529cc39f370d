/*
 * Downloads a model file, checks its SHA256 and installs it, or rechecks one already installed. A
 * start function claims the shared status under its lock and hands the work to a detached thread.
 * The download goes to a partial file beside the target, which is renamed into place only once the
 * digest matches; a partial file left by an interrupted run is continued with a range request.
 * Progress and outcome are published through the shared status, and a cancel raises a flag that
 * the download tests before each piece.
 */
#include "detorvel/model_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/thread.h"
#include "detorvel/verification.h"
#include "settings/data_paths.h"
#include "transcription/model_catalog.h"
#include "transcription/model_download.h"
#include "transcription/model_paths.h"

namespace torvel::detorvel {
namespace {

constexpr std::size_t kBodyReadBytes = 65536;
constexpr std::size_t kVerifyReadBytes = 1048576;
constexpr std::uint64_t kVerifyReportStep = 16 * 1048576;
constexpr std::string_view kCancelledText = "De-Torvel model download cancelled.";

// The change and the observer both run with the status lock held, so the observer sees exactly
// what was just written. It must not wait for another thread that needs this lock.
template <typename Fn>
void update_status(LlmInstallState& state, Fn&& change) {
  auto handle = state.status.lock();
  if (!handle) {
    log_diagnostic_info("De-Torvel install snapshot mutex poisoned while updating status");
    return;
  }
  change(**handle);
  if (state.observer) state.observer(**handle);
}

std::string label_text(std::string_view pattern_before, const LlmCatalogEntry& entry,
                       std::string_view pattern_after) {
  return fmt::format("{}{}{}", pattern_before, entry.label, pattern_after);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Zero for a file that is missing, not regular or unreadable, which makes the download begin at
// the first byte.
std::uint64_t partial_length(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Feeds the whole file to the digest, 64 KiB at a time.
Result<void> hash_existing(const std::filesystem::path& path, Sha256& digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(fmt::format("Unable to read {}.", settings::path_to_string(path)), ErrorKind::Io);
  std::vector<char> buffer(kBodyReadBytes);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read is usually short and sets the stream's fail state, yet its bytes count: a file
    // of 100000 bytes arrives as 65536 and then 34464.
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Tests bad() and not fail(), because reaching the end of the file also sets the fail bit.
  if (in.bad())
    return fail(fmt::format("Unable to read {}.", settings::path_to_string(path)), ErrorKind::Io);
  return {};
}

// A failure of the download. A digest mismatch is never reported as a cancel: the flag may have
// been raised after the last read, and the file was still wrong.
struct DownloadFailure {
  std::string text;
  bool mismatch = false;
};

// The total is what the server announced, if anything. The digest covers the whole file, resumed
// bytes included; it is empty after a refused range until download_model fills it in.
struct Downloaded {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::string digest;
};

// The partial file held open for writing; every write and the final flush are checked.
struct PartialWriter {
  std::filesystem::path path;
  int fd = -1;
  // Closes the file on the paths that give up early; a completed download goes through finish,
  // which also flushes.
  ~PartialWriter() {
    if (fd >= 0) ::close(fd);
  }
  Result<void> open(const std::filesystem::path& file, bool append) {
    path = file;
    // Appending keeps the bytes being resumed; otherwise what an older attempt left is cut away.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return fail(os_error(errno));
    return {};
  }
  Result<void> finish() {
    if (fd < 0) return {};
    // The member becomes -1 before the close, so the destructor cannot close the same number again
    // after it may have been given to another file.
    return sync_and_close(std::exchange(fd, -1));
  }
};

enum class Attempt { Done, PartialComplete, StartOver };

struct AttemptOutcome {
  Attempt kind = Attempt::Done;
  Downloaded result;
};

// One request for the model; on a refused range to a partial file the caller decides.
std::expected<AttemptOutcome, DownloadFailure> download_attempt(
    LlmInstallState& state, const LlmCatalogEntry& entry, const std::string& url,
    const std::filesystem::path& target, const std::filesystem::path& partial) {
  const std::uint64_t offset = partial_length(partial);
  const std::uint64_t cap = entry.expected_size_bytes;
  PartialWriter out;
  Sha256 digest;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> failure;
  bool cancelled = false;
  bool started = false;
  bool range_refused = false;

  // Decides from the status and headers whether the body may be written, and opens the file only
  // after every check has passed, so a refused answer does not truncate a partial file. Returning
  // false ends the transfer; the captured variables hold the reason.
  auto on_start = [&](long status, const std::vector<HttpHeader>& headers) -> bool {
    started = true;
    HttpResponse response;
    response.status = status;
    response.headers = headers;
    // With a partial file, 416 says there is nothing from that offset on, which may mean the file
    // is already whole, so it is not yet a failure. Without one, 416 is handled below like any
    // other HTTP error.
    if (status == 416 && offset > 0) {
      range_refused = true;
      return false;
    }
    if (status >= 400 && status <= 599) {
      failure = fmt::format("The model server answered HTTP {} for {}.", status, redact_url(url));
      return false;
    }
    // A server may ignore the range and send the whole file with 200; the old partial file is then
    // dropped and counting starts at zero.
    const bool resuming = offset > 0 && status == 206;
    if (offset > 0 && !resuming) remove_quietly(partial);
    const std::uint64_t start = resuming ? offset : 0;
    // In a resumed answer the content length covers only the remaining part: 400 bytes on disk and
    // a length of 600 make a total of 1000.
    if (const auto length = response.content_length()) total = *length + start;
    if (status == 206) {
      // The part must continue the file on disk exactly; anything else would corrupt it.
      const auto range = response.content_range();
      // The range must start at the first missing byte, and its total, where both are known, must
      // agree with the one computed above. A 206 that nobody asked for fails here too, as resuming
      // is then false.
      const bool continues = resuming && range && range->first == start &&
                             (!range->total || !total || *range->total == *total);
      if (!continues) {
        remove_quietly(partial);
        failure = fmt::format(
            "The model server answered the download of {} with a range that "
            "does not continue it.",
            entry.label);
        return false;
      }
      // Without a content length the range header can still supply the total.
      if (!total && range->total) total = range->total;
    }
    // A catalog size of zero switches this limit off. The partial file of a resumed download goes
    // as well, since keeping it would lead the next run to the same range request and the same
    // refusal.
    if (cap > 0 && total && *total > cap) {
      if (resuming) remove_quietly(partial);
      failure = fmt::format(
          "The model server announced {} bytes for {}, more than the approved "
          "{} bytes.",
          *total, entry.label, cap);
      return false;
    }
    if (auto space =
            transcription::ensure_disk_space(target, total.has_value(), total.value_or(0), start);
        !space) {
      failure = space.error().message;
      return false;
    }
    if (auto opened = out.open(partial, resuming); !opened) {
      failure = opened.error().message;
      return false;
    }
    if (resuming) {
      // SHA-256 depends on the order of its input, so the bytes already on disk go in before the
      // first new chunk.
      if (auto hashed = hash_existing(partial, digest); !hashed) {
        failure = hashed.error().message;
        return false;
      }
    }
    received = start;
    return true;
  };

  HttpRequest request;
  request.url = url;
  request.follow_redirects = true;
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = state.network_timeout;
  request.stall_timeout = state.network_timeout;
  // Offsets count from zero: with 400 bytes on disk, "bytes=400-" asks for everything after them.
  if (offset > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
  request.on_response_start = on_start;
  request.on_body_chunk = [&](std::string_view chunk) {
    // The client hands over what arrived; keep each hashed and written piece at most 64 KiB.
    while (!chunk.empty()) {
      // Cancelling leaves the partial file in place, so a later run can continue from it.
      if (state.cancel_requested.load()) {
        cancelled = true;
        return false;
      }
      const auto piece = chunk.substr(0, kBodyReadBytes);
      chunk.remove_prefix(piece.size());
      // The announced size may be absent or wrong, so the running count is tested as well, before
      // the piece is written. A file beyond the limit cannot match, and its beginning is not worth
      // resuming.
      if (cap > 0 && received + piece.size() > cap) {
        failure = fmt::format("The download of {} sent more than the approved {} bytes.",
                              entry.label, cap);
        remove_quietly(partial);
        return false;
      }
      digest.update(piece);
      // After a failed write the digest may be ahead of the file. The attempt ends here, and a
      // later one hashes what is really on disk.
      if (auto written = write_all(out.fd, piece); !written) {
        failure = written.error().message;
        return false;
      }
      received += piece.size();
      update_status(state, [&](LlmInstallStatus& s) {
        s.state = "downloading";
        s.message = label_text("Downloading ", entry, "...");
        s.total_bytes =
            total ? std::optional<std::int64_t>(static_cast<std::int64_t>(*total)) : std::nullopt;
        if (total) {
          // A total of zero would divide by zero and is shown as complete.
          const double ratio =
              *total == 0 ? 1.0 : static_cast<double>(received) / static_cast<double>(*total);
          s.progress = std::clamp(ratio, 0.0, 1.0);
        } else {
          s.progress.reset();
        }
        s.bytes_received = static_cast<std::int64_t>(received);
      });
    }
    return true;
  };

  auto response = http_send(request);
  if (!failure && !cancelled && !started && response) {
    // A body-less answer never reached the start callback.
    if (!on_start(response->status, response->headers) && !range_refused && !failure) {
      failure = "The model download failed.";
    }
  }
  // When a callback stops the transfer, the client's own result does not tell why. The reasons
  // noted by the callbacks are therefore looked at first, and the client's error last.
  if (range_refused) {
    return AttemptOutcome{Attempt::PartialComplete, Downloaded{offset, offset, {}}};
  }
  if (failure) return std::unexpected(DownloadFailure{*failure});
  if (cancelled) return std::unexpected(DownloadFailure{std::string(kCancelledText)});
  if (!response) return std::unexpected(DownloadFailure{response.error().message});
  if (auto finished = out.finish(); !finished) {
    return std::unexpected(DownloadFailure{finished.error().message});
  }
  // A connection that ends early leaves the partial file behind, so the next run asks only for the
  // missing bytes.
  if (total && received != *total) {
    return std::unexpected(DownloadFailure{fmt::format(
        "The download of {} ended after {} of {} bytes.", entry.label, received, *total)});
  }
  return AttemptOutcome{Attempt::Done, Downloaded{received, total, digest.hex_digest()}};
}

std::expected<Downloaded, DownloadFailure> download_model(LlmInstallState& state,
                                                          const LlmCatalogEntry& entry,
                                                          const std::string& url,
                                                          const std::filesystem::path& target,
                                                          const std::filesystem::path& partial) {
  auto attempt = download_attempt(state, entry, url, target, partial);
  if (!attempt) return std::unexpected(attempt.error());
  if (attempt->kind == Attempt::Done) return attempt->result;
  // The server has nothing past the partial file: it may already hold the whole model, when an
  // earlier run ended before the move. Its digest decides; a wrong file is dropped and fetched
  // again from the start.
  Sha256 digest;
  if (auto hashed = hash_existing(partial, digest); !hashed) {
    return std::unexpected(DownloadFailure{hashed.error().message});
  }
  Downloaded whole = attempt->result;
  whole.digest = digest.hex_digest();
  // A match means the earlier run had fetched everything, and the file is used without another
  // transfer.
  if (digest_matches(whole.digest, entry.sha256)) return whole;
  log_diagnostic_info(
      fmt::format("De-Torvel model range refused, starting over model={}", entry.id));
  remove_quietly(partial);
  // With the partial file gone the offset is zero, so this request carries no range and receives
  // the whole model.
  attempt = download_attempt(state, entry, url, target, partial);
  if (!attempt) return std::unexpected(attempt.error());
  // Reached only when the partial file could not be removed, since a 416 at offset zero is already
  // reported as a failure.
  if (attempt->kind != Attempt::Done) {
    return std::unexpected(
        DownloadFailure{fmt::format("The model server refused the download of {}.", entry.label)});
  }
  return attempt->result;
}

void report_download_failure(LlmInstallState& state, const DownloadFailure& failure) {
  update_status(state, [&](LlmInstallStatus& s) {
    // The flag decides, not the failure's text: a connection error that follows a cancel request
    // is still shown as cancelled.
    if (!failure.mismatch && state.cancel_requested.load()) {
      s.state = "cancelled";
      s.message = std::string(kCancelledText);
    } else {
      s.state = "failed";
      s.message = failure.text;
    }
    s.progress.reset();
  });
}

void set_final(LlmInstallStatus& s, const LlmCatalogEntry& entry, const std::string& state_text,
               std::string message, const std::filesystem::path& path) {
  s.state = state_text;
  s.message = std::move(message);
  s.model_id = entry.id;
  s.asset_label = entry.label;
  s.target_path = settings::path_to_string(path);
  s.total_bytes = static_cast<std::int64_t>(entry.expected_size_bytes);
  s.progress = 1.0;
  s.bytes_received = static_cast<std::int64_t>(entry.expected_size_bytes);
}

}  // namespace

// Created on first use and never destroyed, because detached workers hold a reference to it and
// may still be running while the program exits.
LlmInstallState& llm_install_state() {
  static auto* state = new LlmInstallState();
  return *state;
}

LlmInstallStatus init_llm_install_state() {
  return LlmInstallStatus{};
}

// Returns a copy made under the lock, so the caller never sees a half-written change and holds
// nothing afterwards. If the lock is unusable, a "failed" status is made up instead of an error.
LlmInstallStatus read_llm_install_status(LlmInstallState& state) {
  auto handle = state.status.lock();
  if (!handle) {
    log_diagnostic_info("De-Torvel install snapshot mutex poisoned while reading status");
    LlmInstallStatus status;
    status.state = "failed";
    status.message = "De-Torvel install status is unavailable.";
    return status;
  }
  return **handle;
}

// "cancelling" counts as busy because the worker is still using the partial file until it notices
// the flag.
bool llm_install_busy(std::string_view state) {
  return equals_ignore_ascii_case(state, "downloading") ||
         equals_ignore_ascii_case(state, "cancelling") ||
         equals_ignore_ascii_case(state, "verifying");
}

// "models/a.gguf" gives "models/a.partial", and a name without an extension gets ".partial" added.
// The file stays in the target's folder, which lets the final rename work within one file system.
std::filesystem::path partial_download_path(const std::filesystem::path& target) {
  auto partial = target;
  if (target.has_extension()) {
    partial.replace_extension("partial");
  } else {
    partial += ".partial";
  }
  return partial;
}

// The digest was computed while the bytes came in, so only its comparison is left. An unknown or
// zero total, or more bytes than the total, shows as 1.0.
void mark_download_verifying(LlmInstallState& state, const LlmCatalogEntry& entry,
                             std::uint64_t received, std::optional<std::uint64_t> total) {
  update_status(state, [&](LlmInstallStatus& s) {
    s.state = "verifying";
    s.message = label_text("Checking SHA256 for ", entry, "...");
    s.total_bytes =
        total ? std::optional<std::int64_t>(static_cast<std::int64_t>(*total)) : std::nullopt;
    double progress = 1.0;
    if (total && *total > 0) {
      const double ratio = static_cast<double>(received) / static_cast<double>(*total);
      if (ratio <= 1.0) progress = std::max(0.0, ratio);
    }
    s.progress = progress;
    s.bytes_received = static_cast<std::int64_t>(received);
  });
}

void report_verify_progress(LlmInstallState& state, std::string_view label, std::uint64_t done,
                            std::uint64_t total) {
  update_status(state, [&](LlmInstallStatus& s) {
    s.state = "verifying";
    s.message = fmt::format("Rechecking SHA256 for {}...", label);
    s.total_bytes = static_cast<std::int64_t>(total);
    // Dividing by at least 1 covers an empty file, whose progress is then 0.
    s.progress = std::min(
        1.0, static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)));
    s.bytes_received = static_cast<std::int64_t>(done);
  });
  // Sleeps after update_status has released the lock, which gives threads waiting to read the
  // status a chance to take it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs on a detached thread and so owns copies of its arguments. The state is a reference and must
// outlive the worker.
void install_detorvel_model_worker(std::filesystem::path data_root, LlmInstallState& state,
                                   LlmCatalogEntry entry, std::string download_url) {
  const auto target = transcription::resolve_path_under(data_root, entry.relative_path);
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    report_download_failure(state, DownloadFailure{os_error_text(error.value())});
    return;
  }
  const auto partial = partial_download_path(target);
  auto downloaded = download_model(state, entry, download_url, target, partial);
  if (!downloaded) {
    report_download_failure(state, downloaded.error());
    return;
  }
  mark_download_verifying(state, entry, downloaded->received, downloaded->total);
  if (!digest_matches(downloaded->digest, entry.sha256)) {
    // Left in place, the wrong file would be the starting point of the next run's range request.
    remove_quietly(partial);
    report_download_failure(
        state, DownloadFailure{
                   label_text("Downloaded ", entry, " did not match the approved SHA256."), true});
    return;
  }
  // Renaming over the installed model replaces it in one step: a failed move keeps it.
  std::filesystem::rename(partial, target, error);
  if (error) {
    report_download_failure(state, DownloadFailure{os_error_text(error.value())});
    return;
  }
  // The rename is a change to the folder, and flushing the file alone does not put that on disk.
  sync_directory(target.parent_path());
  update_status(state, [&](LlmInstallStatus& s) {
    // Stays at "verifying", a busy state, until the verification has been recorded, so no other
    // operation can start in between. The last update ends the claim.
    s.state = "verifying";
    s.message = label_text("Verified SHA256 for ", entry, ".");
    s.total_bytes = static_cast<std::int64_t>(entry.expected_size_bytes);
    s.progress = 1.0;
    s.bytes_received = static_cast<std::int64_t>(entry.expected_size_bytes);
  });
  record_model_verification(target, entry, true);
  update_status(state, [&](LlmInstallStatus& s) {
    set_final(s, entry, "succeeded", label_text("Installed ", entry, "."), target);
  });
}

// An unusable file skips the hashing and is recorded as not verified. Trouble in reading the file
// returns early and records nothing, as it says nothing about the content.
void verify_detorvel_model_worker(std::filesystem::path model_path, LlmInstallState& state,
                                  LlmCatalogEntry entry) {
  bool verified = false;
  if (transcription::is_usable_model_file(model_path)) {
    auto io_failure = [&](std::string text) {
      update_status(state, [&](LlmInstallStatus& s) {
        s.state = "failed";
        s.message = std::move(text);
        s.progress.reset();
      });
    };
    std::error_code error;
    const std::uint64_t length = std::filesystem::file_size(model_path, error);
    if (error) return io_failure(os_error_text(error.value()));
    const int fd = ::open(model_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_failure(os_error_text(errno));
    Sha256 digest;
    std::vector<char> buffer(kVerifyReadBytes, 0);
    report_verify_progress(state, entry.label, 0, length);
    std::uint64_t next = 0;
    std::uint64_t sum = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close may overwrite errno.
        const int read_error = errno;
        ::close(fd);
        return io_failure(os_error_text(read_error));
      }
      if (n == 0) break;
      digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      sum += static_cast<std::uint64_t>(n);
      // With next at zero the first read reports at once, and taking the smaller value makes the
      // end report too. A file of 40 MiB read in full 1 MiB blocks reports at 1, 17, 33 and 40
      // MiB.
      if (sum >= std::min(next, length)) {
        // If the file grows while it is read, the sum passes the length taken at the start; the
        // shown count stops there.
        report_verify_progress(state, entry.label, std::min(length, sum), length);
        next = sum > std::numeric_limits<std::uint64_t>::max() - kVerifyReportStep
                   ? std::numeric_limits<std::uint64_t>::max()
                   : sum + kVerifyReportStep;
      }
    }
    ::close(fd);
    verified = digest_matches(digest.hex_digest(), entry.sha256);
  }
  record_model_verification(model_path, entry, verified);
  update_status(state, [&](LlmInstallStatus& s) {
    set_final(s, entry, verified ? "succeeded" : "failed",
              verified ? label_text("Verified ", entry, ".")
                       : label_text("", entry, " did not match the approved SHA256."),
              model_path);
  });
}

namespace {

// Checks and sets the starting status in one step, so two starters cannot both pass the check.
Result<void> claim(LlmInstallState& state, std::string_view busy_text,
                   const std::function<void(LlmInstallStatus&)>& start) {
  auto handle = state.status.lock();
  if (!handle) return fail("De-Torvel install snapshot lock was poisoned.");
  if (llm_install_busy((*handle)->state)) return fail(std::string(busy_text));
  // The callback runs under the lock and must leave a busy state behind, or a second starter would
  // still get through.
  start(**handle);
  return {};
}

Result<void> spawn_worker(LlmInstallState& state, std::string name, std::function<void()> body) {
  auto thread = spawn_named_thread(std::move(name), std::move(body));
  if (!thread) {
    // claim has already set a busy state. Without this change back to "failed", every later start
    // would be refused although no worker runs.
    update_status(state, [&](LlmInstallStatus& s) {
      s.state = "failed";
      s.message = thread.error().message;
      s.progress.reset();
    });
    return fail(thread.error());
  }
  thread->detach();
  return {};
}

}  // namespace

Result<void> start_detorvel_model_install(const std::filesystem::path& data_root,
                                          const LlmCatalogEntry& entry, LlmInstallState& state) {
  const auto target = transcription::resolve_path_under(data_root, entry.relative_path);
  auto claimed =
      claim(state, "A De-Torvel model download is already in progress.", [&](LlmInstallStatus& s) {
        // Cleared under the same lock that cancelling takes. A flag left from an earlier run would
        // stop this one at its first piece, and a new cancel can only come once "downloading" is
        // visible.
        state.cancel_requested.store(false);
        s = LlmInstallStatus{};
        s.state = "downloading";
        s.message = "Starting De-Torvel model download...";
        s.model_id = entry.id;
        s.asset_label = entry.label;
        s.target_path = settings::path_to_string(target);
        s.progress = 0.0;
      });
  if (!claimed) return claimed;
  // The root and the entry are copied into the thread, since the caller's objects may be gone
  // before the worker ends.
  return spawn_worker(state, "Torvel.Detorvel.ModelInstall", [data_root, &state, entry] {
    install_detorvel_model_worker(data_root, state, entry, entry.download_url);
  });
}

Result<void> start_detorvel_model_verify(const std::filesystem::path& data_root,
                                         const LlmCatalogEntry& entry, LlmInstallState& state) {
  const auto target = transcription::resolve_path_under(data_root, entry.relative_path);
  // Tested before the claim, so a missing model leaves the status of the last operation as it was.
  if (!transcription::is_usable_model_file(target)) {
    return fail(
        fmt::format("De-Torvel model is not installed: {}", settings::path_to_string(target)));
  }
  auto claimed =
      claim(state, "A De-Torvel model operation is already in progress.", [&](LlmInstallStatus& s) {
        std::error_code error;
        const auto length = std::filesystem::file_size(target, error);
        s = LlmInstallStatus{};
        s.state = "verifying";
        s.message = fmt::format("Rechecking SHA256 for {}...", entry.label);
        s.model_id = entry.id;
        s.asset_label = entry.label;
        s.target_path = settings::path_to_string(target);
        // If the size cannot be read, the catalog's size stands in until the worker reports.
        s.total_bytes = static_cast<std::int64_t>(error ? entry.expected_size_bytes : length);
        s.progress = 0.0;
      });
  if (!claimed) return claimed;
  return spawn_worker(state, "Torvel.Detorvel.ModelVerify", [target, &state, entry] {
    verify_detorvel_model_worker(target, state, entry);
  });
}

// Only asks for the stop: the worker sees the flag before its next piece and then sets "cancelled"
// itself. Once the status has moved on to "verifying", the request is refused.
Result<void> cancel_detorvel_model_install(LlmInstallState& state) {
  auto handle = state.status.lock();
  // Check and change under one hold, so a download that ends meanwhile is not marked.
  if (!handle || !equals_ignore_ascii_case((*handle)->state, "downloading")) {
    return fail("No De-Torvel model download is in progress.");
  }
  state.cancel_requested.store(true);
  (*handle)->state = "cancelling";
  (*handle)->message = "Cancelling De-Torvel model download...";
  return {};
}

}  // namespace torvel::detorvel
