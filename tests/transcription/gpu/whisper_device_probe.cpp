// Loads a whisper model under one accelerator, transcribes one second of a tone, and prints
// {"device":..., "text":...}; the program's log goes to the file named. The GPU tests run it in
// environments with and without a usable Vulkan device, one process each, since ggml's backends
// load once per process.
//   whisper_device_probe MODEL auto|cpu|gpu LOG_FILE
//   whisper_device_probe --devices LOG_FILE   (the GPU list: [{"id":..,"name":..,"totalMiB":..}])

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "core/log.h"
#include "transcription/accelerators.h"
#include "transcription/whisper_engine.h"

int main(int argc, char** argv) {
  using namespace torvel;
  using namespace torvel::transcription;
  if (argc == 3 && std::string(argv[1]) == "--devices") {
    if (!install_log_file(argv[2])) return 2;
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& device : list_whisper_gpu_devices()) {
      w.begin_object();
      w.key("id").number(device.index);
      w.key("name").string(device.name);
      w.key("totalMiB").number(static_cast<unsigned long long>(device.total_memory >> 20));
      w.end_object();
    }
    w.end_array();
    std::printf("%s\n", out.c_str());
    uninstall_log_sink();
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: whisper_device_probe MODEL auto|cpu|gpu LOG_FILE\n");
    return 2;
  }
  if (!install_log_file(argv[3])) return 2;
  whisper_accelerator_preference().store(parse_whisper_accelerator(argv[2]));
  whisper_gpu_device_preference().store(-1);
  auto model = load_whisper_model(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().display().c_str());
    return 1;
  }
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3F * std::sin(static_cast<float>(i) * 0.17F);
  }
  auto text = transcribe_with_whisper(*model, samples, "en");
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().display().c_str());
    return 1;
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("device").string(model->device);
  w.key("text").string(*text);
  w.end_object();
  std::printf("%s\n", out.c_str());
  uninstall_log_sink();
  return 0;
}
