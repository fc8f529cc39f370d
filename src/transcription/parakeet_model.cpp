/*
 * Loads a model directory into one ParakeetModel, stopping at the first failure. The encoder,
 * decoder and preprocessor sessions are built in that order, then the vocabulary is read, checked
 * and parsed. The model is a local value returned only once the blank token is known, so an early
 * return frees whatever was loaded until then.
 */
#include "transcription/parakeet_model.h"

#include <fmt/format.h>

#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "transcription/health_check.h"
#include "transcription/vocabulary.h"

namespace torvel::transcription {
namespace {

void log_info(std::string_view message) {
  log_record(LogLevel::Info, "torvel_transcription::parakeet", message);
}

// The int8 file, else the plain one, else any other name the health check accepts.
std::filesystem::path model_file(const std::filesystem::path& directory, std::string_view base,
                                 std::string_view label) {
  auto path = resolve_quantized_model_path(directory, base);
  // The error_code overload keeps exists from throwing; a path that cannot be examined counts as
  // absent and falls through to the search.
  std::error_code error;
  if (std::filesystem::exists(path, error)) return path;
  if (auto other = find_parakeet_file(directory, label)) return *other;
  // With no match the first path is returned as it is, so a missing file is left for session to
  // report.
  return path;
}

// Rewraps the builder's error as an Inference one, so a model file that fails to load is shown
// with the "inference error: " prefix.
SpeechResult<OnnxSession> session(const std::filesystem::path& path) {
  auto built = create_onnx_session(path);
  if (!built) return inference_error(built.error().message);
  return std::move(*built);
}

}  // namespace

SpeechResult<ParakeetModel> load_parakeet_model(const std::filesystem::path& directory) {
  const auto encoder_path = model_file(directory, "encoder-model", "Parakeet encoder");
  const auto decoder_path = model_file(directory, "decoder_joint-model", "Parakeet decoder");
  const auto preprocessor_path = directory / "nemo128.onnx";
  ParakeetModel model;
  auto encoder = session(encoder_path);
  if (!encoder) return std::unexpected(encoder.error());
  model.encoder = std::move(*encoder);
  auto decoder = session(decoder_path);
  if (!decoder) return std::unexpected(decoder.error());
  model.decoder_joint = std::move(*decoder);
  auto preprocessor = session(preprocessor_path);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  model.preprocessor = std::move(*preprocessor);

  const auto vocab_path = directory / "vocab.txt";
  auto text = read_file(vocab_path);
  if (!text)
    return std::unexpected(SpeechEngineError{SpeechEngineErrorKind::Io, text.error().message});
  if (!is_valid_utf8(*text)) {
    return std::unexpected(
        SpeechEngineError{SpeechEngineErrorKind::Io, "stream did not contain valid UTF-8"});
  }
  auto vocabulary = parse_vocabulary(*text);
  // Counted before the next line moves the pieces away.
  model.vocab_size = vocabulary.pieces.size();
  model.vocab = std::move(vocabulary.pieces);
  log_info(fmt::format("Loaded {} vocab tokens from {}", model.vocab_size,
                       settings::path_to_string(vocab_path)));
  if (!vocabulary.blank_idx) {
    return std::unexpected(
        SpeechEngineError{SpeechEngineErrorKind::Io, "Missing <blk> token in vocabulary"});
  }
  model.blank_idx = *vocabulary.blank_idx;
  log_info(fmt::format("Loaded vocabulary with {} tokens, blank_idx={}", model.vocab_size,
                       model.blank_idx));
  return model;
}

}  // namespace torvel::transcription
