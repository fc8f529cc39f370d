/*
 * Turns a reply into one line of JSON. A single template produces the text piece by piece and
 * hands each piece to a sink, so the buffered writer and the plain string get the same bytes. Line
 * feeds inside the strings are escaped, which leaves the closing one as the only line end in a
 * reply.
 */
#include <array>

#include "helper_protocol.h"

namespace torvel::llama_helper {
namespace {

// A JSON string byte by byte: quote, backslash and the control bytes are escaped; everything
// else, "/" and bytes of characters above U+007F included, is written as it is.
template <class Sink>
void quoted(std::string_view text, Sink&& sink) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink("\"");
  // Start of the bytes not yet handed on. Plain bytes only move i forward; an escape first sends
  // the stretch before it, so a"b goes out as a, then \", then b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    std::array<char, 6> unicode = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
    switch (byte) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      default:
        if (byte >= 0x20) continue;
        escape = std::string_view(unicode.data(), unicode.size());
    }
    sink(text.substr(run, i - run));
    sink(escape);
    run = i + 1;
  }
  sink(text.substr(run));
  sink("\"");
}

template <class Sink>
void reply(const LlamaHelperResponse& response, Sink&& sink) {
  sink(response.ok ? "{\"ok\":true,\"output\":" : "{\"ok\":false,\"output\":");
  if (response.output) {
    quoted(*response.output, sink);
  } else {
    sink("null");
  }
  sink(",\"error\":");
  if (response.error) {
    quoted(*response.error, sink);
  } else {
    sink("null");
  }
  sink("}\n");
}

}  // namespace

Result<void> write_helper_response(const LlamaHelperResponse& response, OutputWriter& writer) {
  Result<void> status;
  reply(response, [&](std::string_view bytes) {
    // Once a write has failed the remaining pieces are skipped, so the first error is the one
    // returned. Empty pieces come from neighbouring escapes.
    if (status && !bytes.empty()) status = writer.write(bytes);
  });
  return status;
}

std::string helper_response_line(const LlamaHelperResponse& response) {
  std::string line;
  reply(response, [&](std::string_view bytes) { line.append(bytes); });
  return line;
}

}  // namespace torvel::llama_helper
