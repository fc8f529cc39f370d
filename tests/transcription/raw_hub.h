#pragma once

// A model hub on 127.0.0.1 that answers with exactly the bytes a test asks for: any status and
// headers, a body sent in slices with pauses, a connection cut early. (A general-purpose server
// would fix up ranges and lengths on its own, which is what these tests must control.)

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvel::testing {

struct HubRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct HubReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, sent as Content-Length instead of the body's size (a server that lies).
  std::optional<std::size_t> announced_length;
  std::size_t slice = 65536;
  std::chrono::milliseconds pause{0};  // between slices
  std::chrono::milliseconds stall_before_body{0};
  // When false, no Content-Length is sent and the body ends when the connection closes.
  bool announce_length = true;
};

class RawHub {
 public:
  using Handler = std::function<HubReply(const HubRequest&)>;
  explicit RawHub(Handler handler);
  ~RawHub();
  RawHub(const RawHub&) = delete;
  RawHub& operator=(const RawHub&) = delete;

  std::string url(const std::string& path) const;
  std::vector<HubRequest> requests() const;

 private:
  void serve();
  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<HubRequest> requests_;
};

}  // namespace torvel::testing
