#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "core/file_io.h"
#include "platform/autostart.h"
#include "platform/user_dirs.h"

namespace torvel::platform {
namespace {

// The Exec value in two layers, as a desktop-entry reader takes it apart: first the Exec
// quoting (the path as one double-quoted argument, with `"`, `` ` ``, `$` and `\` escaped by a
// backslash and `%` doubled), then the escapes of a string value (`\\`, `\n`, `\t`, `\r`).
std::string quote_exec(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string name, std::filesystem::path program)
      : name_(std::move(name)), program_(std::move(program)) {}

  Result<void> enable() override {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    const auto temp = path->string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << autostart_entry_text(name_, program_);
      out.flush();
      if (!out) return io_failure("write", temp);
    }
    if (std::rename(temp.c_str(), path->c_str()) != 0) {
      const auto failure = io_failure("replace", path->string());
      std::remove(temp.c_str());
      return failure;
    }
    return {};
  }

  Result<void> disable() override {
    auto path = entry_path();
    if (!path) return fail(path.error());
    if (unlink(path->c_str()) != 0 && errno != ENOENT) return io_failure("remove", path->string());
    return {};
  }

  Result<bool> is_enabled() override {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::error_code error;
    return std::filesystem::is_regular_file(*path, error);
  }

 private:
  Result<std::filesystem::path> entry_path() const {
    auto dir = autostart_dir();
    if (!dir) return fail("The autostart folder cannot be found: HOME is not set.", ErrorKind::Io);
    return *dir / (name_ + ".desktop");
  }

  static Result<void> io_failure(const char* verb, const std::string& path) {
    return fail(fmt::format("Cannot {} {}: {}", verb, path, os_error_text(errno)), ErrorKind::Io);
  }

  std::string name_;
  std::filesystem::path program_;
};

}  // namespace

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      name, quote_exec(program.string()));
}

std::unique_ptr<Autostart> make_xdg_autostart(std::string name, std::filesystem::path program) {
  return std::make_unique<XdgAutostart>(std::move(name), std::move(program));
}

}  // namespace torvel::platform
