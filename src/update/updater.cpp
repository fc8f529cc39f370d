/*
 * Asks the configured feeds for a newer release, downloads it into a staging folder and renames it
 * over the program file. The free functions work from the options and offer they are given and
 * keep no state; the service class stores offers under numbers in a locked map and calls them. Its
 * downloads and installs run between begin, which marks the handle busy, and end, which records
 * the result, so the lock is not held during slow work. The content's signature is checked after
 * the download and again before the install.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/http_client.h"
#include "core/log.h"
#include "update/minisign.h"
#include "update/version.h"

namespace torvel::update {
namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::string_view kStagedPrefix = "torvel_voice-";

struct CheckedSignature {
  PublicKey key;
  Signature signature;
};

// The key and the offer's signature, with everything that can be checked before the file is
// here: the signing key and the version the trusted comment names.
Result<CheckedSignature> signature_for(const UpdaterOptions& options, const UpdateOffer& offer) {
  auto key = decode_configured_public_key(options.public_key);
  if (!key) return fail(key.error());
  // Download and install reach this without going through check_for_update, so the all-zero key
  // has to be refused here as well.
  if (is_placeholder_key(*key)) {
    return fail("This build has no release key, so it installs no updates.",
                ErrorKind::Unsupported);
  }
  auto signature = parse_signature(offer.signature);
  if (!signature) return fail(signature.error());
  if (signature->key_id != key->key_id) {
    return fail(fmt::format("The update is signed with key {}, not with Torvel's key {}.",
                            key_id_text(signature->key_id), key_id_text(key->key_id)),
                ErrorKind::InvalidInput);
  }
  // The comment's own signature is only checked together with the content, so this match counts
  // once verify_file or verify_message has passed too.
  if (!trusted_comment_names_version(signature->trusted_comment, offer.version)) {
    return fail(fmt::format("The update's signature does not name version {}.", offer.version),
                ErrorKind::InvalidInput);
  }
  return CheckedSignature{*key, std::move(*signature)};
}

// Whether `offered` is newer than `running`; malformed versions are errors.
Result<bool> is_newer(std::string_view offered, std::string_view running) {
  auto offered_version = parse_version(offered);
  if (!offered_version) return fail(offered_version.error());
  auto running_version = parse_version(running);
  if (!running_version) return fail(running_version.error());
  // Equal precedence is not newer: 0.1.18 offered to 0.1.18 gives false, and so does 0.1.18+2,
  // since build metadata does not count.
  return compare_versions(*offered_version, *running_version) > 0;
}

// Has three outcomes: an error makes check_for_update try the next feed, an empty optional is a
// valid answer that nothing is new, and an offer has already passed signature_for.
Result<std::optional<UpdateOffer>> ask_feed(const UpdaterOptions& options,
                                            const std::string& endpoint) {
  if (!is_allowed_update_url(endpoint)) {
    return fail(fmt::format("The update feed {} must use https.", redact_url(endpoint)),
                ErrorKind::InvalidInput);
  }
  HttpRequest request;
  request.url = endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = options.timeout;
  request.connect_timeout = options.timeout;
  request.max_response_bytes = kMaxManifestBytes;
  request.follow_redirects = true;
  auto response = http_exchange(request);
  if (!response) {
    return fail(service_failure(response.error(), "Unable to reach the update feed: ",
                                "The update feed's response could not be read: "));
  }
  if (response->status == 204) return std::nullopt;  // the feed's way of saying "nothing new"
  if (!response->ok()) {
    return fail(fmt::format("The update feed answered HTTP {}.", response->status),
                ErrorKind::Network);
  }
  auto entry = read_manifest(response->body, options.platform);
  if (!entry) return fail(entry.error());
  auto newer = is_newer(entry->version, options.current_version);
  if (!newer) return fail(fmt::format("Invalid update manifest: {}", newer.error().message));
  if (!*newer) {
    log_diagnostic_info(fmt::format("update check no newer release offered={} current={}",
                                    entry->version, options.current_version));
    return std::nullopt;
  }
  UpdateOffer offer{
      options.current_version, entry->version,  entry->pub_date, entry->notes, entry->url,
      entry->length,           entry->signature};
  if (auto checked = signature_for(options, offer); !checked) return fail(checked.error());
  return offer;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterOptions& options) {
  auto key = decode_configured_public_key(options.public_key);
  if (!key) return fail(key.error());
  // Not a failure here, unlike in signature_for: such a build simply reports no update.
  if (is_placeholder_key(*key)) {
    log_diagnostic_info("update check skipped reason=no-release-key");
    return std::nullopt;
  }
  if (options.endpoints.empty()) return fail("No update feed is configured.");
  Error last{"No update feed is configured."};
  for (const std::string& endpoint : options.endpoints) {
    auto answer = ask_feed(options, endpoint);
    // This tests the Result and not the optional inside, so a feed that reports nothing new ends
    // the search as well; only an error leads on to the next endpoint. When all of them fail, the
    // caller gets the last feed's error.
    if (answer) return answer;
    last = answer.error();
    log_diagnostic_info(
        fmt::format("update feed failed feed={} error={}", redact_url(endpoint), last.message));
  }
  return fail(last);
}

// Everything is written to a ".part" file, which takes the staged name only after length, flush
// and signature have been checked. The checks before the open create no file; the failures after
// it go through give_up, which removes the partial one.
Result<std::filesystem::path> download_update(const UpdaterOptions& options,
                                              const UpdateOffer& offer,
                                              const DownloadListener& on_event,
                                              const std::atomic<bool>* cancel,
                                              std::string_view tag) {
  auto checked = signature_for(options, offer);
  if (!checked) return fail(checked.error());
  if (!is_allowed_update_url(offer.url)) {
    return fail("The update's download address must use https.", ErrorKind::InvalidInput);
  }
  if (options.staging_folder.empty()) {
    return fail("There is no data folder to download the update into.", ErrorKind::NotFound);
  }
  if (auto made = create_folders(options.staging_folder); !made) {
    return fail(fmt::format("Unable to create {}: {}", options.staging_folder.string(),
                            made.error().message),
                made.error().kind);
  }
  const auto staged =
      options.staging_folder / (std::string(kStagedPrefix) + offer.version + std::string(tag));
  const auto part = std::filesystem::path(staged.string() + ".part");
  // O_TRUNC drops what an interrupted run left under this name, O_NOFOLLOW makes the open fail if
  // the name is a symbolic link, and 0600 keeps the file to its owner.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return fail(fmt::format("Unable to write {}: {}", part.string(), os_error_text(errno)),
                ErrorKind::Io);
  }

  // The callbacks can only answer false to stop the transfer, so they leave the reason here. It is
  // looked at before the response, so the specific message wins over the transfer's error.
  std::optional<Error> refused;
  std::uint64_t received = 0;
  HttpRequest request;
  request.url = offer.url;
  request.timeout = std::chrono::milliseconds(0);  // large files: bounded by stalls instead
  request.connect_timeout = options.timeout;
  // The cast cuts to whole seconds, so 500 ms would become 0; the lower bound makes it 1, while
  // 30000 ms gives 30.
  request.stall_timeout = std::max(
      std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(options.timeout));
  request.follow_redirects = true;
  request.on_response_start = [&](long status, const std::vector<HttpHeader>& headers) {
    if (status < 200 || status >= 300) {
      refused =
          Error{fmt::format("The update download answered HTTP {}.", status), ErrorKind::Network};
      return false;
    }
    HttpResponse head{status, headers, {}};
    // A response without a length is let through; the count in on_body_chunk and the total after
    // the transfer still hold it to the announced size.
    if (auto length = head.content_length(); length && *length != offer.length) {
      refused = Error{fmt::format("The update download is {} bytes, but the feed announced {}.",
                                  *length, offer.length),
                      ErrorKind::InvalidInput};
      return false;
    }
    if (on_event) on_event(DownloadStarted{offer.length});
    return true;
  };
  request.on_body_chunk = [&](std::string_view chunk) {
    if (cancel != nullptr && cancel->load()) return false;
    // Comparing with the remainder cannot wrap, because received never passes offer.length. With
    // 1000 bytes announced and 900 received, a chunk of 100 is written and one of 101 is refused.
    if (chunk.size() > offer.length - received) {
      refused = Error{fmt::format("The update download is larger than the {} bytes the feed "
                                  "announced.",
                                  offer.length),
                      ErrorKind::InvalidInput};
      return false;
    }
    if (auto written = write_all(fd, chunk); !written) {
      refused = Error{fmt::format("Unable to write {}: {}", part.string(), written.error().message),
                      ErrorKind::Io};
      return false;
    }
    received += chunk.size();
    if (on_event) on_event(DownloadChunk{chunk.size()});
    return true;
  };
  auto response = http_send(request);
  // Closed before the first return below, so each of those paths has let go of the descriptor; the
  // result is held back until the transfer's own failures have been reported.
  auto finished = sync_and_close(fd);

  auto give_up = [&](Error error) {
    remove_quietly(part);
    return fail(std::move(error));
  };
  if (refused) return give_up(*refused);
  if (!response) {
    if (response.error().kind == ErrorKind::Cancelled) {
      return give_up(Error{"The update download was cancelled.", ErrorKind::Cancelled});
    }
    return give_up(Error{fmt::format("Unable to download the update: {}", response.error().message),
                         response.error().kind});
  }
  if (!response->ok()) {
    return give_up(Error{fmt::format("The update download answered HTTP {}.", response->status),
                         ErrorKind::Network});
  }
  if (received != offer.length) {
    return give_up(Error{
        fmt::format("The update download ended after {} of {} bytes.", received, offer.length),
        ErrorKind::Network});
  }
  if (!finished) {
    return give_up(
        Error{fmt::format("Unable to write {}: {}", part.string(), finished.error().message),
              ErrorKind::Io});
  }
  if (auto verified = verify_file(checked->key, checked->signature, part); !verified) {
    log_diagnostic_info(fmt::format("update download rejected version={} error={}", offer.version,
                                    verified.error().message));
    return give_up(verified.error());
  }
  // Both names lie in the staging folder, so the rename is one step and replaces an earlier file
  // of the same name.
  if (std::rename(part.c_str(), staged.c_str()) != 0) {
    return give_up(
        Error{fmt::format("Unable to write {}: {}", staged.string(), os_error_text(errno)),
              ErrorKind::Io});
  }
  sync_directory(options.staging_folder);
  if (on_event) on_event(DownloadFinished{});
  log_diagnostic_info(
      fmt::format("update downloaded version={} bytes={}", offer.version, received));
  return staged;
}

// Repeats the version, signature and length checks, because the staged file may have lain on disk
// for a while. A failure leaves the program file and the staged file as they were, so the install
// can be tried again.
Result<void> install_update(const UpdaterOptions& options, const UpdateOffer& offer,
                            const std::filesystem::path& staged) {
  auto newer = is_newer(offer.version, options.current_version);
  if (!newer) return fail(newer.error());
  if (!*newer) {
    return fail(fmt::format("Torvel {} is not newer than the running {}, so it is not installed.",
                            offer.version, options.current_version),
                ErrorKind::InvalidInput);
  }
  auto checked = signature_for(options, offer);
  if (!checked) return fail(checked.error());
  // The bytes checked are the bytes installed: read once, verified, written.
  auto bytes = read_file(staged);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != offer.length) {
    return fail(fmt::format("The downloaded update is {} bytes, but the feed announced {}.",
                            bytes->size(), offer.length),
                ErrorKind::InvalidInput);
  }
  if (auto verified = verify_message(checked->key, checked->signature, *bytes); !verified) {
    return fail(verified.error());
  }

  // The replacement gets the old program's permission bits. The mask further down drops the file
  // type and the set-id bits, so 0100755 becomes 0755.
  struct stat program {};
  if (::stat(options.program_path.c_str(), &program) != 0) {
    return fail(fmt::format("Unable to install the update: {}: {}", options.program_path.string(),
                            os_error_text(errno)),
                ErrorKind::Io);
  }
  const auto folder = options.program_path.parent_path();
  // Created beside the program because rename cannot cross file systems, and the staging folder
  // may be on another one.
  auto temporary =
      write_unique_file(folder / ("." + options.program_path.filename().string() + ".update-"),
                        *bytes, program.st_mode & 0777);
  if (!temporary) {
    return fail(fmt::format("Unable to install the update: {}", temporary.error().message),
                temporary.error().kind);
  }
  // Swaps the file in one step: a start at any moment finds the old program or the new one, and
  // the running process goes on with the old file.
  if (std::rename(temporary->c_str(), options.program_path.c_str()) != 0) {
    // Saved first because the removal may overwrite errno.
    const int error = errno;
    remove_quietly(*temporary);
    return fail(fmt::format("Unable to install the update: {}", os_error_text(error)),
                ErrorKind::Io);
  }
  sync_directory(folder);
  remove_quietly(staged);
  log_diagnostic_info(fmt::format("update installed version={} previous={}", offer.version,
                                  options.current_version));
  return {};
}

UpdaterService::UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

// Works on a copy of the options, so a time-out given for one call does not stay. The feed is
// asked before the lock is taken, which keeps other handles usable meanwhile. Each offer found
// gets a new handle, even for a version offered before, and keeps it until close.
Result<std::optional<UpdaterService::Offered>> UpdaterService::check(
    std::optional<std::chrono::milliseconds> timeout) {
  UpdaterOptions options = options_;
  if (timeout) options.timeout = *timeout;
  auto offer = check_for_update(options);
  if (!offer) return fail(offer.error());
  if (!*offer) return std::nullopt;
  auto state = state_.lock();
  if (!state) return fail(state.error());
  // Ids start at 1 and only go up, so the id of a closed handle does not come to mean another
  // offer.
  const std::uint64_t id = (*state)->next_id++;
  (*state)->handles.emplace(id, Handle{**offer, std::nullopt, false});
  return Offered{id, std::move(**offer)};
}

// Claims the handle for one operation; after a success the caller must call end, or the handle
// stays busy. Offer and staged path are copied out, since close may erase the handle once the lock
// is released.
Result<UpdateOffer> UpdaterService::begin(std::uint64_t id, bool need_staged,
                                          std::optional<std::filesystem::path>& staged) {
  auto state = state_.lock();
  if (!state) return fail(state.error());
  auto found = (*state)->handles.find(id);
  if (found == (*state)->handles.end()) {
    return fail("This update is no longer available; check for updates again.",
                ErrorKind::NotFound);
  }
  Handle& handle = found->second;
  if (handle.busy) return fail("This update is already being downloaded or installed.");
  if (need_staged && !handle.staged) return fail("The update has not been downloaded yet.");
  handle.busy = true;
  staged = handle.staged;
  return handle.offer;
}

// Takes the lock through lock_recovering, which hands back no Result to check, so there is no
// early return that would leave the handle busy.
void UpdaterService::end(std::uint64_t id, std::optional<std::filesystem::path> staged) {
  auto state = state_.lock_recovering();
  auto found = state->handles.find(id);
  if (found == state->handles.end()) {
    if (staged) remove_quietly(*staged);  // closed while it ran
    return;
  }
  found->second.busy = false;
  found->second.staged = std::move(staged);
}

Result<void> UpdaterService::download(std::uint64_t id, const DownloadListener& on_event,
                                      std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::filesystem::path> staged;
  auto offer = begin(id, false, staged);
  if (!offer) return fail(offer.error());
  UpdaterOptions options = options_;
  if (timeout) options.timeout = *timeout;
  // Each handle stages its own file, so closing one never removes another's download.
  auto downloaded =
      download_update(options, *offer, on_event, &cancelled_, "-" + std::to_string(id));
  if (!downloaded) {
    end(id, std::nullopt);
    return fail(downloaded.error());
  }
  end(id, *downloaded);
  return {};
}

Result<void> UpdaterService::install(std::uint64_t id) {
  std::optional<std::filesystem::path> staged;
  auto offer = begin(id, true, staged);
  if (!offer) return fail(offer.error());
  auto installed = install_update(options_, *offer, *staged);
  // After a success install_update has removed the staged file, so the path is dropped; after a
  // failure it is kept, and install can be retried without a new download.
  end(id, installed ? std::nullopt : staged);
  return installed;
}

// An unknown id is ignored, so closing twice does nothing more. The file of a busy handle is left
// to end, which removes a staged file when it finds the handle gone.
void UpdaterService::close(std::uint64_t id) {
  auto state = state_.lock_recovering();
  auto found = state->handles.find(id);
  if (found == state->handles.end()) return;
  // A running download or install finishes with the handle gone and tidies up after itself.
  if (!found->second.busy && found->second.staged) remove_quietly(*found->second.staged);
  state->handles.erase(found);
}

// The flag is shared by the downloads of all handles and is not set back, so later downloads stop
// at their first chunk too. An install does not look at it.
void UpdaterService::cancel() {
  cancelled_.store(true);
}

}  // namespace torvel::update
