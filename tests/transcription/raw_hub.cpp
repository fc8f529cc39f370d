/*
 * A small HTTP server on the loopback interface that lets a test script each reply down to its
 * timing and announced length. One background thread takes connections in turn: it reads a request
 * head, records it, asks the handler for a reply, sends that in slices and closes the connection.
 * The recorded requests are shared with the test's thread under the mutex, and the stop flag ends
 * the loop between polls or slices.
 */
#include "raw_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace torvel::testing {
namespace {

// send may take only part of the bytes, so the rest is retried. MSG_NOSIGNAL turns a client that
// hung up into a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Status";
  }
}

}  // namespace

RawHub::RawHub(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays zero, so the kernel picks a free one; getsockname reads it back for url().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The join waits for a reply in progress, including its stall or current pause.
RawHub::~RawHub() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (thread_.joinable()) thread_.join();
}

std::string RawHub::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HubRequest> RawHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHub::serve() {
  while (!stopping_) {
    pollfd watch{listener_, POLLIN, 0};
    // The 50 ms timeout lets the loop look at the stop flag even when no client connects.
    if (::poll(&watch, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    HubRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space = first.find(' ');
    // The path lies between the first and last space: "GET /a/b HTTP/1.1" has them at 3 and 8,
    // giving four characters.
    request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      line_end = head.find("\r\n", pos);
      if (line_end == std::string::npos || line_end == pos) break;
      const std::string line = head.substr(pos, line_end - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Names are stored in lower case, so handlers must look them up that way; a repeated
        // header keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
      }
      pos = line_end + 2;
    }
    {
      // The lock ends before the handler runs, so a handler may call requests() and finds the
      // current request there.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const HubReply reply = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                      "\r\nConnection: close\r\n";
    if (reply.announce_length) {
      out +=
          "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) +
          "\r\n";
    }
    for (const auto& [name, value] : reply.headers)
      out += name + ": " + value + "\r\n";
    out += "\r\n";
    bool ok = send_all(client, out);
    if (ok && reply.stall_before_body.count() > 0) {
      std::this_thread::sleep_for(reply.stall_before_body);
    }
    // Ten bytes with a slice of 4 go out as 4, 4 and 2; the slice must be above zero for the loop
    // to advance.
    for (std::size_t at = 0; ok && at < reply.body.size() && !stopping_; at += reply.slice) {
      ok = send_all(client, std::string_view(reply.body).substr(at, reply.slice));
      if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
    }
    ::close(client);
  }
}

}  // namespace torvel::testing
