#pragma once

// Checking the update feed, downloading an offered release into the data folder and replacing
// the program file with it. Every step that trusts the download checks the minisign signature
// against the built-in key first, and the signature's trusted comment must name the offered
// version, so an older signed release cannot be passed off as a newer one. A build whose key is
// still the all-zero stand-in offers no updates and asks no feed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "update/manifest.h"

namespace torvel::update {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // manifest addresses, asked in order
  std::string public_key;              // the configuration's Base64 form of the key file
  std::string current_version;
  std::string platform = current_platform();
  std::filesystem::path staging_folder;  // downloads wait here until they are installed
  std::filesystem::path program_path;    // the file an install replaces
  std::chrono::milliseconds timeout{30000};
};

struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::uint64_t length = 0;
  std::string signature;
};

struct DownloadStarted {
  std::optional<std::uint64_t> content_length;
};
struct DownloadChunk {
  std::uint64_t length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadChunk, DownloadFinished>;
using DownloadListener = std::function<void(const DownloadEvent&)>;

// Nothing when no newer release is offered (or the build has no release key).
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterOptions& options);

// Streams the offered file into the staging folder, at most its announced length, and checks its
// signature; returns the staged file. `cancel`, when set, stops the transfer; `tag` sets the
// staged file's name apart from other downloads of the same version.
Result<std::filesystem::path> download_update(const UpdaterOptions& options,
                                              const UpdateOffer& offer,
                                              const DownloadListener& on_event,
                                              const std::atomic<bool>* cancel = nullptr,
                                              std::string_view tag = {});

// Checks the staged file once more and renames it over the program file, only when the offered
// version is newer than the running one.
Result<void> install_update(const UpdaterOptions& options, const UpdateOffer& offer,
                            const std::filesystem::path& staged);

// The updater as the pages use it: offers are kept under numbered handles between the check, the
// download and the install.
class UpdaterService {
 public:
  explicit UpdaterService(UpdaterOptions options);

  struct Offered {
    std::uint64_t id = 0;
    UpdateOffer offer;
  };

  // `timeout`, when given, replaces the options' time-out for this request.
  Result<std::optional<Offered>> check(std::optional<std::chrono::milliseconds> timeout = {});
  Result<void> download(std::uint64_t id, const DownloadListener& on_event,
                        std::optional<std::chrono::milliseconds> timeout = {});
  Result<void> install(std::uint64_t id);
  void close(std::uint64_t id);
  // Stops a running download (the program is ending).
  void cancel();

  const UpdaterOptions& options() const { return options_; }

 private:
  struct Handle {
    UpdateOffer offer;
    std::optional<std::filesystem::path> staged;
    bool busy = false;
  };
  struct State {
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Handle> handles;
  };

  Result<UpdateOffer> begin(std::uint64_t id, bool need_staged,
                            std::optional<std::filesystem::path>& staged);
  void end(std::uint64_t id, std::optional<std::filesystem::path> staged);

  UpdaterOptions options_;
  Guarded<State> state_{"updater"};
  std::atomic<bool> cancelled_{false};
};

}  // namespace torvel::update
