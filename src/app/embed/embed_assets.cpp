// Build-time tool: compresses every file of the front end's build output with Brotli and writes a
// C++ source holding the compressed streams and a table sorted by path. With no input folder (the
// front end not built) it writes an empty table, so the program always builds.
//
//   embed_assets <dist folder> <output .cpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/index.html"
  std::string raw;
  std::string compressed;
};

bool compress(const std::string& input, std::string& output) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  output.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(output.data()))) {
    return false;
  }
  output.resize(size);
  return true;
}

std::string c_string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  std::vector<Entry> entries;
  std::error_code error;
  if (fs::is_directory(dist, error)) {
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (!item.is_regular_file()) continue;
      std::ifstream in(item.path(), std::ios::binary);
      Entry entry;
      entry.path = "/" + item.path().lexically_relative(dist).generic_string();
      entry.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::cerr << "embed_assets: cannot read " << item.path() << "\n";
        return 1;
      }
      if (!compress(entry.raw, entry.compressed)) {
        std::cerr << "embed_assets: cannot compress " << item.path() << "\n";
        return 1;
      }
      entries.push_back(std::move(entry));
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::ostringstream out;
  out << "// Generated at build time from the front end's build output. Do not edit.\n"
      << "#include \"app/embedded_assets.h\"\n\n"
      << "namespace torvel::app {\nnamespace {\n\n";
  std::size_t total = 0;
  for (const auto& entry : entries)
    total += entry.compressed.size();
  out << "alignas(16) const unsigned char kData[] = {";
  std::size_t column = 0;
  for (const auto& entry : entries) {
    for (unsigned char c : entry.compressed) {
      if (column++ % 24 == 0) out << "\n";
      out << static_cast<unsigned>(c) << ",";
    }
  }
  out << "0};\n\n";
  out << "const EmbeddedAsset kAssets[] = {\n";
  std::size_t offset = 0;
  for (const auto& entry : entries) {
    out << "    {" << c_string_literal(entry.path) << ", kData + " << offset << ", "
        << entry.compressed.size() << "u, " << entry.raw.size() << "u},\n";
    offset += entry.compressed.size();
  }
  if (entries.empty()) out << "    {\"\", kData, 0u, 0u},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() {\n"
      << "  return std::span<const EmbeddedAsset>(kAssets, " << entries.size() << "u);\n}\n\n"
      << "}  // namespace torvel::app\n";

  // Only replace the output when it changed, so unchanged pages do not recompile the table.
  const std::string text = out.str();
  {
    std::ifstream old(argv[2], std::ios::binary);
    std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (old && previous == text) return 0;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) {
    std::cerr << "embed_assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  std::cerr << "embed_assets: " << entries.size() << " files, " << total << " bytes compressed\n";
  return 0;
}
