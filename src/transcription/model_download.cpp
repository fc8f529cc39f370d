/*
 * Downloads a preset's files one after another on a separate thread and reports progress through
 * the shared install state. begin_model_install claims that state and starts the worker, which
 * fetches the voice-activity file if needed, then the preset's assets, and only then may change
 * the default model. Each file streams into a ".download" file beside its target and takes the
 * target's place once complete; a ".validator" file next to it names the version, so a later run
 * can resume. cancel_model_install only raises a flag, which the download polls before each
 * request and at each chunk.
 */
#include "transcription/model_download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "core/file_io.h"
#include "core/http_client.h"
#include "core/log.h"
#include "settings/data_paths.h"
#include "transcription/model_paths.h"

#include "settings/settings_store.h"

namespace torvel::transcription {
namespace {

// 100 * 1048576 bytes. The text of the disk space error names this amount too, so change both
// together.
constexpr std::uint64_t kSafetyMarginBytes = 104857600;
constexpr std::string_view kCancelledText = "Model download cancelled.";

// Read without taking the status lock, as it is polled for each chunk. begin_model_install clears
// the flag for a new run.
bool cancel_requested() {
  return model_install_state().cancel_requested.load();
}

ModelInstallStatus current_or_default() {
  return model_install_status();
}

// Zero stands for a missing file, something other than a regular file, and an unreadable size
// alike: to the callers each means there is nothing to resume.
std::uint64_t file_length(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return 0;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// After a failed download nothing may stay beside the models but a partial file that a later
// run can resume: one with bytes in it and the validator naming its version.
void keep_only_a_resumable_partial(const std::filesystem::path& temp,
                                   const std::filesystem::path& validator_path) {
  auto validator = read_file(validator_path);
  if (file_length(temp) > 0 && validator && !validator->empty()) return;
  remove_quietly(temp);
  remove_quietly(validator_path);
}

// Each call builds a whole new status, so nothing carries over from the file before. Without a
// known total, the total and the fraction stay unset.
void publish_progress(const AssetDownload& d, std::uint64_t received,
                      std::optional<std::uint64_t> total) {
  ModelInstallStatus status;
  status.state = "downloading";
  status.preset_id = d.preset_id;
  status.asset_label = d.label;
  status.message = d.message;
  status.target_path = settings::path_to_string(d.target);
  status.bytes_received = static_cast<std::int64_t>(received);
  if (total) {
    status.total_bytes = static_cast<std::int64_t>(*total);
    // The divisor is at least 1, so an announced length of zero doesn't divide by zero.
    const double fraction =
        static_cast<double>(received) / static_cast<double>(std::max<std::uint64_t>(*total, 1));
    status.progress = std::clamp(fraction, 0.0, 1.0);
  }
  publish_install_status(std::move(status));
}

// The validator of the file version a partial download belongs to (ETag, else Last-Modified).
std::optional<std::string> response_validator(const std::vector<HttpHeader>& headers) {
  // A strong ETag wins as soon as it is met. Last-Modified is only remembered while the loop goes
  // on, so the order of the headers doesn't matter.
  std::optional<std::string> last_modified;
  for (const auto& header : headers) {
    std::string name = header.name;
    // Header names are case-insensitive in HTTP.
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A weak ETag cannot vouch for byte ranges.
    if (name == "etag" && !header.value.starts_with("W/")) return header.value;
    if (name == "last-modified") last_modified = header.value;
  }
  return last_modified;
}

}  // namespace

// The voice-activity asset and the network timeout are not set here and keep the values
// ModelInstallJob gives them.
ModelInstallJob install_job_for(const std::filesystem::path& data_root,
                                const ModelPresetDefinition& preset, bool use_as_default) {
  ModelInstallJob job;
  job.data_root = data_root;
  job.id = preset.id;
  job.engine = preset.engine;
  job.label = preset.label;
  job.relative_path = preset.relative_path;
  job.assets = preset.assets;
  job.use_as_default = use_as_default;
  return job;
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root, in
  // units of f_frsize. Both are widened before multiplying so the product can't overflow a
  // narrower type.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Refuses only on known figures: an unknown or zero total passes, and so does a folder whose free
// space can't be read. Bytes already present are not asked for again: with 200 MB of a 500 MB file
// on disk, 300 MB plus the 100 MB margin must be free.
Result<void> ensure_disk_space(const std::filesystem::path& target, bool total_known,
                               std::uint64_t total, std::uint64_t present,
                               const FreeSpaceProbe& probe) {
  if (!total_known || total == 0) return {};
  const auto folder = target.has_parent_path() ? target.parent_path() : target;
  const auto free = probe(folder);
  if (!free) return {};
  // Unsigned subtraction would wrap to a huge number if the partial file were longer than the
  // total.
  const std::uint64_t needed = total > present ? total - present : 0;
  if (*free < needed + kSafetyMarginBytes) {
    // Rounded up to whole units of 1048576 bytes: 1 byte is shown as 1 MB, 1048577 bytes as 2 MB.
    const std::uint64_t megabytes = (needed + 1048575) / 1048576;
    return fail(
        fmt::format("Not enough disk space for this model. Need about {} MB free plus a "
                    "100 MB safety margin.",
                    megabytes));
  }
  return {};
}

namespace {

// The partial file a download streams into. Every write is checked, and finishing it flushes it to
// disk and checks the close, so a full disk can never pass for a complete file.
struct PartialFile {
  std::filesystem::path path;
  // -1 while no file is open; the destructor and finish() both rely on it.
  int fd = -1;

  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Reached with an open file only when the download was given up. The close is unchecked here, so
  // a successful download has to go through finish().
  ~PartialFile() {
    if (fd >= 0) ::close(fd);
  }

  Error io_error(int error_number) const {
    return Error{fmt::format("Unable to write {}: {}", settings::path_to_string(path),
                             os_error_text(error_number)),
                 ErrorKind::Io};
  }

  // Appending keeps the bytes of an earlier run; otherwise old content is cut off. Call it once
  // per object, since it overwrites fd without closing it.
  Result<void> open(const std::filesystem::path& file, bool append) {
    path = file;
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) return fail(io_error(errno));
    return {};
  }

  Result<void> write(std::string_view bytes) {
    if (auto written = write_all(fd, bytes); !written) {
      return fail(Error{fmt::format("Unable to write {}: {}", settings::path_to_string(path),
                                    written.error().message),
                        written.error().kind});
    }
    return {};
  }

  Result<void> finish() {
    if (fd < 0) return {};
    // fd is cleared before the close, so the destructor can't close the same number again after it
    // may have been given to another file.
    auto finished = sync_and_close(std::exchange(fd, -1));
    if (!finished) {
      return fail(Error{fmt::format("Unable to write {}: {}", settings::path_to_string(path),
                                    finished.error().message),
                        ErrorKind::Io});
    }
    return {};
  }
};

bool is_network_failure(const Error& error) {
  return error.kind == ErrorKind::Network || error.kind == ErrorKind::Timeout;
}

// No answer came at all: the sentence says which file and that the network was the cause, with
// the transfer's own reason ("Could not resolve host: ...") rather than the whole address.
Error unreachable_error(std::string_view label, const Error& error) {
  // Keeps what follows the first " failed: ", so "... failed: Could not resolve host: x." becomes
  // "Could not resolve host: x". Without that mark the whole message is used. The error's kind is
  // passed on, because with_manual_install_hint decides by it.
  std::string_view reason = error.message;
  constexpr std::string_view kReasonMark = " failed: ";
  if (const auto at = reason.find(kReasonMark); at != std::string_view::npos) {
    reason.remove_prefix(at + kReasonMark.size());
  }
  while (reason.ends_with('.'))
    reason.remove_suffix(1);
  return Error{
      fmt::format("Could not download {}: the network could not be reached ({}).", label, reason),
      error.kind};
}

// Free space is checked again each time this much more of a body without a length has arrived.
constexpr std::uint64_t kSpaceCheckStep = 16 * 1048576;

enum class AttemptEnd { Complete, StartOver };

// One request for the file. StartOver means the partial file was dropped and a fresh request for
// the whole file should follow.
Result<AttemptEnd> download_attempt(const AssetDownload& d, const std::filesystem::path& temp,
                                    const std::filesystem::path& validator_path) {
  // The number of bytes to resume from. Zero means the whole file is requested.
  std::uint64_t candidate = file_length(temp);
  std::optional<std::string> validator;
  if (candidate > 0) {
    if (auto text = read_file(validator_path); text && !text->empty()) validator = *text;
    // Without a validator nothing proves the partial file is of the version the server holds.
    if (!validator) candidate = 0;
  }
  if (cancel_requested()) return fail(std::string(kCancelledText), ErrorKind::Cancelled);

  PartialFile out;
  std::uint64_t offset = 0;
  std::uint64_t received = 0;
  // Zero makes the first call of the check below look at the disk at once.
  std::uint64_t next_space_check = 0;
  std::optional<std::uint64_t> total;
  std::optional<Error> failure;
  std::optional<ContentRange> unsatisfiable;  // a 416 to the range asked for
  bool cancelled = false;
  bool started = false;

  // Without a length, the body may not grow past a model file's size nor fill the disk.
  auto check_unannounced_growth = [&]() -> bool {
    // With a known total, start() has already checked the space for the whole file.
    if (total) return true;
    if (received > d.max_unannounced_bytes) {
      failure = Error{fmt::format("The download of {} passed {} bytes without announcing its "
                                  "size, more than a model file can be.",
                                  d.label, d.max_unannounced_bytes),
                      ErrorKind::Network};
      return false;
    }
    if (received >= next_space_check) {
      // Passing received as the present part leaves exactly the next 16 MB, plus the margin, to be
      // asked for. After a check at 0 bytes the next one comes once 16777216 have arrived.
      if (auto space =
              ensure_disk_space(d.target, true, received + kSpaceCheckStep, received, d.free_space);
          !space) {
        failure = space.error();
        return false;
      }
      next_space_check = received + kSpaceCheckStep;
    }
    return true;
  };

  // Judges the answer before a byte of its body is stored. False refuses the body, and the reason
  // is then in failure or unsatisfiable.
  auto start = [&](long status, const std::vector<HttpHeader>& headers) -> bool {
    started = true;
    HttpResponse response;
    response.status = status;
    response.headers = headers;
    if (status == 416 && candidate > 0) {
      // Without a usable Content-Range an empty one is stored, so the refusal is still noticed
      // below. A 416 to a request without a range is treated as an ordinary HTTP error.
      unsatisfiable = response.content_range().value_or(ContentRange{});
      return false;
    }
    if (status >= 400 && status <= 599) {
      failure =
          Error{fmt::format("The model server answered HTTP {} for {}.", status, redact_url(d.url)),
                ErrorKind::Network};
      return false;
    }
    // The answer to the range request is not a partial one: under If-Range a server sends the
    // whole file when its version has changed. The old bytes must go, or the new body would be
    // mixed with them.
    if (candidate > 0 && status != 206) {
      remove_quietly(temp);
      candidate = 0;
    }
    offset = status == 206 ? candidate : 0;
    const auto length = response.content_length();
    // The length of a 206 covers only the part being sent: 300 bytes on disk and 700 announced
    // make a total of 1000.
    if (length) total = offset + *length;
    if (status == 206) {
      const auto range = response.content_range();
      // The part must begin where the file on disk ends, agree with the total and run to the last
      // byte. The last position is inclusive, so after 300 bytes "bytes 300-999/1000" fits.
      // Figures the server leaves out are not held against it.
      const bool range_ok = range && range->first == offset &&
                            (!range->total || !total || *range->total == *total) &&
                            (!range->last || !range->total || *range->last + 1 == *range->total);
      if (!range_ok) {
        // The part does not continue the file on disk: start over next time.
        remove_quietly(temp);
        remove_quietly(validator_path);
        failure = Error{fmt::format("The model server answered the resumed download of {} with "
                                    "a range that does not continue it.",
                                    d.label),
                        ErrorKind::Network};
        return false;
      }
      if (!total && range->total) total = range->total;
    }
    if (auto space =
            ensure_disk_space(d.target, total.has_value(), total.value_or(0), offset, d.free_space);
        !space) {
      failure = space.error();
      return false;
    }
    // The validator is stored before the first byte, so an interrupted file already has its
    // version beside it. When the server gives none, an old one must not stay and be taken for the
    // new bytes. A resumed file keeps the validator it was requested with.
    if (offset == 0) {
      if (auto v = response_validator(headers)) {
        (void)write_file_atomically(validator_path, *v, 0644);
      } else {
        remove_quietly(validator_path);
      }
    }
    // Counting from the offset keeps this comparable with the total and with the length on disk at
    // the end.
    received = offset;
    if (!check_unannounced_growth()) return false;
    publish_progress(d, received, total);
    // A fresh start truncates, which also clears a partial file that was passed over for lack of a
    // validator.
    if (auto opened = out.open(temp, offset > 0); !opened) {
      failure = opened.error();
      return false;
    }
    return true;
  };

  HttpRequest request;
  request.url = d.url;
  request.follow_redirects = true;
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = d.network_timeout;
  request.stall_timeout = d.network_timeout;
  if (candidate > 0) {
    request.headers.push_back({"Range", fmt::format("bytes={}-", candidate)});
    // Asks for the range only if the file is still this version, and for the whole file otherwise.
    // The validator is present here because candidate was set to zero without one.
    request.headers.push_back({"If-Range", *validator});
  }
  request.on_response_start = start;
  request.on_body_chunk = [&](std::string_view chunk) {
    // Checked before writing, so a chunk that arrives after the cancel is not stored. The bytes
    // already written can serve a later resume.
    if (cancel_requested()) {
      cancelled = true;
      return false;
    }
    if (auto written = out.write(chunk); !written) {
      failure = written.error();
      return false;
    }
    received += chunk.size();
    if (!check_unannounced_growth()) return false;
    publish_progress(d, received, total);
    return true;
  };

  // The callbacks refer to this function's local variables, so they must not be kept or called
  // after it returns.
  auto response = http_send(request);
  // Covers an answer for which the start callback was not called: its status is judged all the
  // same, and the partial file is created even if no body came.
  if (!failure && !cancelled && !started && response) start(response->status, response->headers);
  if (unsatisfiable) {
    // The server has no bytes past the partial file: when its length is exactly the partial
    // file's, an earlier run got every byte and only the rename was missing.
    if (!unsatisfiable->first && unsatisfiable->total == candidate) {
      publish_progress(d, candidate, candidate);
      return AttemptEnd::Complete;
    }
    log_diagnostic_info(
        fmt::format("model download range refused, starting over asset={}", d.label));
    remove_quietly(temp);
    remove_quietly(validator_path);
    return AttemptEnd::StartOver;
  }
  // The reasons noted by the callbacks come before the response, since a transfer they stopped may
  // itself be reported as an error that hides the cause.
  if (failure) return fail(*failure);
  if (cancelled) return fail(std::string(kCancelledText), ErrorKind::Cancelled);
  // Only when no answer began. A connection lost midway keeps its own error.
  if (!response && !started && is_network_failure(response.error())) {
    return fail(unreachable_error(d.label, response.error()));
  }
  if (!response) return fail(response.error());
  if (!started) return fail(Error{"The model download failed.", ErrorKind::Network});
  if (auto finished = out.finish(); !finished) {
    // The tail may not be on disk: nothing of this file can be trusted for a resume.
    remove_quietly(temp);
    remove_quietly(validator_path);
    return fail(finished.error());
  }
  // The partial file is left in place here: its bytes are good as far as they go, and the next run
  // can ask for the rest.
  if (total && received != *total) {
    return fail(
        fmt::format("The download of {} ended after {} of {} bytes.", d.label, received, *total),
        ErrorKind::Network);
  }
  // Compares what was handed to the file with what the disk now holds, after the close. If 1000
  // bytes were written and 990 are there, it is unknown which are missing, so a resume is ruled
  // out.
  if (const auto on_disk = file_length(temp); on_disk != received) {
    remove_quietly(temp);
    remove_quietly(validator_path);
    return fail(
        fmt::format("The download of {} left {} of {} bytes on disk.", d.label, on_disk, received),
        ErrorKind::Io);
  }
  return AttemptEnd::Complete;
}

}  // namespace

// The target is left untouched until its replacement is complete. A failure before that leaves at
// most a resumable partial file.
Result<void> download_model_asset(const AssetDownload& d) {
  std::error_code error;
  std::filesystem::create_directories(d.target.parent_path(), error);
  if (error) return fail(error.message(), ErrorKind::Io);
  // Kept in the target's own folder so that the final rename stays on one file system. "vocab.txt"
  // is accompanied by "vocab.txt.download" and "vocab.txt.download.validator".
  const std::filesystem::path temp = settings::path_to_string(d.target) + ".download";
  const std::filesystem::path validator_path = settings::path_to_string(temp) + ".validator";
  auto attempt = download_attempt(d, temp, validator_path);
  // A start-over drops the partial file, so the second request asks for the whole file.
  if (attempt && *attempt == AttemptEnd::StartOver) {
    // One repeat and no loop, so a server that keeps refusing can't hold the worker here.
    attempt = download_attempt(d, temp, validator_path);
  }
  if (!attempt) {
    keep_only_a_resumable_partial(temp, validator_path);
    return fail(attempt.error());
  }
  // A second StartOver needs a partial file and validator that are still on disk after the first
  // attempt tried to remove them.
  if (*attempt != AttemptEnd::Complete) {
    keep_only_a_resumable_partial(temp, validator_path);
    return fail(fmt::format("The model server refused the download of {}.", d.label),
                ErrorKind::Network);
  }
  // A complete file that cannot take the model's place is removed, not left beside the models.
  const auto drop_complete = [&](const std::error_code& failure) {
    remove_quietly(temp);
    remove_quietly(validator_path);
    return fail(failure.message(), ErrorKind::Io);
  };
  // From here until the rename there is no file under the model's name, which is why all checks of
  // the download come first.
  if (std::filesystem::exists(d.target, error)) {
    std::filesystem::remove(d.target, error);
    if (error) return drop_complete(error);
  }
  std::filesystem::rename(temp, d.target, error);
  if (error) return drop_complete(error);
  // Flushing a file doesn't cover its entry in the folder, so the rename needs a flush of its own.
  sync_directory(d.target.parent_path());
  // Removed only after the rename: if the program stopped between the two steps in the other
  // order, the finished partial file would have no validator and be fetched again.
  remove_quietly(validator_path);
  return {};
}

namespace {

// One read-modify-write under the settings lock, so a save from the pages in between is kept.
Result<void> set_as_default(const ModelInstallJob& job) {
  // Engine and path change together, so the settings can't end up with one engine and another
  // engine's model.
  auto saved = settings::update_settings([&job](settings::AppSettings& current) -> Result<void> {
    current.transcription_engine = job.engine;
    current.default_model_path = job.relative_path;
    return {};
  });
  if (!saved) return fail(saved.error());
  return {};
}

// A download that failed on the network ends with where its files go, so the user can copy
// them in by hand: every file still missing, grouped by its folder, in catalog order.
Error with_manual_install_hint(const ModelInstallJob& job, Error error) {
  // A full disk or a cancel is returned unchanged, as copying files by hand would not help there.
  if (!is_network_failure(error)) return error;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> folders;
  auto add = [&](const PresetAsset& asset) {
    const auto path = resolve_path_under(job.data_root, asset.relative_path);
    if (is_usable_model_file(path)) return;
    const auto folder = path.parent_path();
    auto entry = std::find_if(folders.begin(), folders.end(),
                              [&](const auto& known) { return known.first == folder; });
    // insert returns the place of the new entry, so the iterator stays valid even if the vector
    // moved its contents.
    if (entry == folders.end()) entry = folders.insert(folders.end(), {folder, {}});
    entry->second.push_back(path.filename().string());
  };
  for (const auto& asset : job.assets)
    add(asset);
  // Listed after the preset's own files, although it is downloaded before them.
  add(job.vad);
  // The files may all be usable by now, for example when only a repeated install failed.
  if (folders.empty()) return error;
  auto names = [](const std::vector<std::string>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Gives "a", "a and b" or "a, b and c". The folders are joined in the same way below.
      if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
      text += files[i];
    }
    return text;
  };
  std::string places;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) places += i + 1 == folders.size() ? " and " : ", ";
    places += fmt::format("{} into {}", names(folders[i].second),
                          settings::path_to_string(folders[i].first));
  }
  error.message += fmt::format(" To install {} by hand, copy {}; Torvel finds them by itself.",
                               job.label, places);
  return error;
}

Result<void> download_all(const ModelInstallJob& job) {
  const auto vad = resolve_path_under(job.data_root, job.vad.relative_path);
  // A voice-activity file is kept only when it is usable; an empty or placeholder file is
  // downloaded again.
  if (!is_usable_model_file(vad)) {
    // The size limit for unannounced bodies and the free space probe are not given, so
    // AssetDownload's defaults apply.
    auto done =
        download_model_asset(AssetDownload{job.vad.label, job.vad.download_url, vad, job.id,
                                           "Downloading VAD runtime...", job.network_timeout});
    if (!done) return done;
  }
  // Unlike the voice-activity file, these are fetched even when a usable copy exists, so
  // installing again replaces them. The first failure ends the run, and files finished before it
  // stay in place.
  for (const auto& asset : job.assets) {
    // A one-file preset shows its own name, such as "Whisper Tiny English", instead of the general
    // asset label "Whisper model".
    const std::string message =
        fmt::format("Downloading {}...", job.assets.size() == 1 ? job.label : asset.label);
    auto done = download_model_asset(AssetDownload{
        asset.label, asset.download_url, resolve_path_under(job.data_root, asset.relative_path),
        job.id, message, job.network_timeout});
    if (!done) return done;
  }
  return {};
}

Result<void> run_install(const ModelInstallJob& job) {
  std::error_code error;
  std::filesystem::create_directories(resolve_path_under(job.data_root, "models"), error);
  if (error) return fail(error.message(), ErrorKind::Io);
  if (auto downloaded = download_all(job); !downloaded) {
    return fail(with_manual_install_hint(job, downloaded.error()));
  }
  // Reached only with all files in place, so a failed download leaves the settings alone. If
  // saving the settings fails, the install is reported as failed although the model is on disk.
  if (job.use_as_default) return set_as_default(job);
  return {};
}

}  // namespace

// Each way out must publish an end state. begin_model_install refuses to start while the state is
// "downloading" or "cancelling", so returning without one would block later installs.
void install_model_preset_worker(ModelInstallJob job) {
  const auto model_path = resolve_path_under(job.data_root, job.relative_path);
  auto outcome = run_install(job);
  if (outcome) {
    ModelInstallStatus status;
    status.state = "succeeded";
    status.preset_id = job.id;
    status.asset_label = job.label;
    status.message = job.use_as_default
                         ? fmt::format("Installed {}! and set it as the default model.", job.label)
                         : fmt::format("Installed {}.", job.label);
    status.target_path = settings::path_to_string(model_path);
    status.progress = 1.0;
    publish_install_status(std::move(status));
    log_diagnostic_info(fmt::format("model install succeeded preset={}", job.id));
    return;
  }
  // Starting from the current status keeps the label, path and byte count of the file that was
  // under way; only the fraction is dropped.
  ModelInstallStatus status = current_or_default();
  status.progress.reset();
  // The flag decides, not the kind of error: a network failure after a cancel request also counts
  // as cancelled. A run that still completed has already been reported as succeeded above.
  if (cancel_requested()) {
    status.state = "cancelled";
    status.message = std::string(kCancelledText);
  } else {
    status.state = "failed";
    status.message = outcome.error().message;
  }
  log_diagnostic_info(fmt::format("model install ended preset={} state={}", job.id, status.state));
  publish_install_status(std::move(status));
}

Result<NamedThread> begin_model_install(ModelInstallJob job) {
  auto& state = model_install_state();
  {
    // The test for a running install and the change to "downloading" happen under one lock, so two
    // starts at the same moment can't both get through.
    auto handle = state.status.lock();
    if (!handle) return fail("Model install snapshot lock was poisoned.", ErrorKind::Poisoned);
    if ((*handle)->state == "downloading" || (*handle)->state == "cancelling") {
      return fail("A model download is already in progress.");
    }
    // Cleared under the lock that cancel_model_install also takes, so a cancel can't slip in
    // between this and the new state and be lost.
    state.cancel_requested.store(false);
    ModelInstallStatus status;
    status.state = "downloading";
    status.preset_id = job.id;
    status.asset_label = job.label;
    status.message = "Starting download...";
    status.target_path =
        settings::path_to_string(resolve_path_under(job.data_root, job.relative_path));
    status.progress = 0.0;
    **handle = std::move(status);
  }
  // The status lock has been released by now, and the strings needed for the status were copied
  // before the job is moved away.
  auto thread = spawn_named_thread("Torvel.Models.Install", [job = std::move(job)]() mutable {
    install_model_preset_worker(std::move(job));
  });
  if (!thread) {
    // No worker exists to end the install, so the state has to leave "downloading" here or later
    // installs would be refused.
    ModelInstallStatus status = model_install_status();
    status.state = "failed";
    status.message = thread.error().message;
    publish_install_status(std::move(status));
    return fail(thread.error());
  }
  return thread;
}

// Only asks for the cancel and doesn't wait for it. The worker notices the flag at its next check
// and publishes "cancelled" itself.
Result<void> cancel_model_install() {
  auto& state = model_install_state();
  auto handle = state.status.lock();
  if (!handle) {
    log_diagnostic_info("model install snapshot mutex poisoned while updating status");
    return {};
  }
  std::string current = (*handle)->state;
  for (char& c : current)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A second cancel finds "cancelling" and gets this error as well.
  if (current != "downloading") return fail("No speech model download is in progress.");
  // Set while the lock is held, so the flag goes to the install whose state was just tested and
  // not to one started after it.
  state.cancel_requested.store(true);
  (*handle)->state = "cancelling";
  (*handle)->message = "Cancelling model download...";
  return {};
}

}  // namespace torvel::transcription
