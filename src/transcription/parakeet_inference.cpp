/*
 * Turns audio samples into text with segments by running three models in a row.
 * `transcribe_samples` pads the audio and hands it to `recognize_batch`, which feeds the
 * preprocessor's features to the encoder and reorders the encoder output so that the values of one
 * frame lie together. `decode_utterance` then walks the frames of one utterance, running the
 * decoder with the last token and a state carried from step to step. Runtime calls throw, and
 * those exceptions are caught only in `transcribe_samples`; other failures travel back as error
 * results.
 */
#include "transcription/parakeet_inference.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace torvel::transcription {
namespace {

// Every value a model's run produced, by declared output name.
struct RunOutputs {
  std::vector<std::string> names;
  std::vector<Ort::Value> values;

  const Ort::Value* find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // An empty value, such as one already moved out, counts as missing. The pointer returned is
      // valid only while this object keeps its values.
      if (names[i] == name && values[i]) return &values[i];
    }
    return nullptr;
  }
};

// Borrows the tensor's memory: `data` must not be read after the `Ort::Value` behind it is gone.
// `count` is in elements, not bytes.
struct TensorView {
  std::vector<std::int64_t> shape;
  const void* data = nullptr;
  std::size_t count = 0;
};

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}


// The declared output names of a session, as the runtime takes them.
struct OutputNames {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
  explicit OutputNames(const OnnxSession& session) {
    // Two passes are needed: were pointers taken while `names` still grew, a reallocation could
    // move the strings and leave earlier pointers dangling. Copying this object would likewise
    // leave the pointers on the original's strings.
    for (const auto& info : session.outputs)
      names.push_back(info.name);
    for (const auto& name : names)
      pointers.push_back(name.c_str());
  }
};

RunOutputs run(const OnnxSession& session, const OutputNames& output_names,
               const std::vector<const char*>& input_names, const std::vector<Ort::Value>& inputs) {
  RunOutputs outputs;
  outputs.names = output_names.names;
  outputs.values = session.session->Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(),
                                        inputs.size(), output_names.pointers.data(),
                                        output_names.pointers.size());
  return outputs;
}

RunOutputs run(const OnnxSession& session, const std::vector<const char*>& input_names,
               const std::vector<Ort::Value>& inputs) {
  return run(session, OutputNames(session), input_names, inputs);
}

// The named output as a CPU tensor of the element type asked for.
SpeechResult<TensorView> tensor_output(const RunOutputs& outputs, std::string_view name,
                                       ONNXTensorElementDataType type) {
  const Ort::Value* value = outputs.find(name);
  if (value == nullptr) return inference_error(fmt::format("Missing output: {}", name));
  if (!value->IsTensor()) return inference_error(fmt::format("Output {} is not a tensor", name));
  auto info = value->GetTensorTypeAndShapeInfo();
  // Callers cast the untyped data pointer to the type they asked for, so a mismatch has to stop
  // here.
  if (info.GetElementType() != type) {
    return inference_error(fmt::format("Output {} has an unexpected element type", name));
  }
  TensorView view;
  view.shape = info.GetShape();
  view.count = info.GetElementCount();
  view.data = value->GetTensorRawData();
  return view;
}

const OnnxValueInfo* find_input(const OnnxSession& session, std::string_view name) {
  for (const auto& info : session.inputs) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// Owns the two state tensors between decoder runs. The tensors passed to the model point into
// these vectors, so a vector's length must equal the product of its shape.
struct DecoderState {
  std::vector<float> first;
  std::array<std::int64_t, 3> first_shape{};
  std::vector<float> second;
  std::array<std::int64_t, 3> second_shape{};
};

// Takes the sizes from the model's declaration and sets the middle axis to 1, as one utterance is
// decoded at a time: {2, -1, 640} becomes {2, 1, 640}. A symbolic first or third size is negative
// and gives nothing to allocate by, so it is refused, as are more than 1 << 24 (16,777,216)
// values.
SpeechResult<std::array<std::int64_t, 3>> state_shape(const OnnxSession& joint,
                                                      std::string_view name) {
  const OnnxValueInfo* info = find_input(joint, name);
  if (info == nullptr) return inference_error(fmt::format("Missing input: {}", name));
  if (!info->is_tensor) {
    return inference_error(fmt::format("Failed to get tensor shape for {}", name));
  }
  const auto& dims = info->dimensions;
  if (dims.size() < 3 || dims[0] <= 0 || dims[2] <= 0 || dims[0] * dims[2] > (1 << 24)) {
    return inference_error(fmt::format(
        "Decoder input {} has shape {}, expected three axes with fixed first and third sizes", name,
        shape_text(dims)));
  }
  return std::array<std::int64_t, 3>{dims[0], 1, dims[2]};
}

// Starts from zeros for each utterance, so nothing carries over from the one before. A shape of
// {2, 1, 640} gives 1280 values.
SpeechResult<DecoderState> create_decoder_state(const OnnxSession& joint) {
  auto first = state_shape(joint, "input_states_1");
  if (!first) return std::unexpected(first.error());
  auto second = state_shape(joint, "input_states_2");
  if (!second) return std::unexpected(second.error());
  DecoderState state;
  state.first_shape = *first;
  state.second_shape = *second;
  state.first.assign(static_cast<std::size_t>((*first)[0] * (*first)[2]), 0.0F);
  state.second.assign(static_cast<std::size_t>((*second)[0] * (*second)[2]), 0.0F);
  return state;
}

// Copies the values out because the run's outputs are released at the end of the step while the
// state must reach the next one. A wrong rank is refused before the state is touched.
SpeechResult<void> take_state(const TensorView& view, std::string_view name,
                              std::vector<float>& values, std::array<std::int64_t, 3>& shape) {
  if (view.shape.size() != 3) {
    return inference_error(fmt::format("Decoder output {} has shape {}, expected three axes", name,
                                       shape_text(view.shape)));
  }
  const auto* data = static_cast<const float*>(view.data);
  values.assign(data, data + view.count);
  shape = {view.shape[0], view.shape[1], view.shape[2]};
  return {};
}

// `frames` holds `frame_count` rows of `dim` floats. A run that yields a token records it and
// tries the same frame again; a blank moves on to the next frame. With no frames the decoder does
// not run and the token lists stay empty.
SpeechResult<TimestampedResult> decode_utterance(const ParakeetModel& model, const float* frames,
                                                 std::size_t frame_count, std::size_t dim) {
  auto created = create_decoder_state(model.decoder_joint);
  if (!created) return std::unexpected(created.error());
  DecoderState state = std::move(*created);
  const OutputNames joint_outputs(model.decoder_joint);
  // Tensors made with this wrap the caller's buffers without copying, so each buffer must outlive
  // the run that reads it.
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::vector<const char*> input_names = {"encoder_outputs", "targets", "target_length",
                                                "input_states_1", "input_states_2"};
  std::vector<std::int32_t> tokens;
  std::vector<std::size_t> token_frames;
  std::vector<float> frame(dim);
  const std::array<std::int64_t, 3> frame_shape = {1, static_cast<std::int64_t>(dim), 1};
  const std::array<std::int64_t, 2> target_shape = {1, 1};
  const std::array<std::int64_t, 1> length_shape = {1};
  std::size_t t = 0;
  int emitted = 0;
  while (t < frame_count) {
    // `CreateTensor` wants a writable buffer while `frames` is const, so the row is copied. With
    // dim 4, frame 2 starts at float 8.
    std::memcpy(frame.data(), frames + t * dim, dim * sizeof(float));
    // Before the first token the blank stands in as the previous one. Blanks are not stored in
    // `tokens`, so afterwards this is the last real token, however many frames ago it came.
    std::int32_t target = tokens.empty() ? model.blank_idx : tokens.back();
    std::int32_t target_length = 1;
    std::vector<Ort::Value> inputs;
    inputs.reserve(5);
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, frame.data(), frame.size(),
                                                     frame_shape.data(), frame_shape.size()));
    inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(memory, &target, 1, target_shape.data(),
                                                            target_shape.size()));
    inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(
        memory, &target_length, 1, length_shape.data(), length_shape.size()));
    // Wrapped anew in every step, since `take_state` may reallocate the vectors and change the
    // shapes.
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, state.first.data(), state.first.size(),
                                                     state.first_shape.data(), 3));
    inputs.push_back(Ort::Value::CreateTensor<float>(
        memory, state.second.data(), state.second.size(), state.second_shape.data(), 3));
    const RunOutputs outputs = run(model.decoder_joint, joint_outputs, input_names, inputs);

    auto logits = tensor_output(outputs, "outputs", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!logits) return std::unexpected(logits.error());
    auto first = tensor_output(outputs, "output_states_1", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!first) return std::unexpected(first.error());
    auto second = tensor_output(outputs, "output_states_2", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!second) return std::unexpected(second.error());
    if (logits->shape.empty() || logits->shape[0] < 1) {
      return inference_error(
          fmt::format("Decoder output outputs has shape {}, expected a first "
                      "axis with at least one entry",
                      shape_text(logits->shape)));
    }
    // Index 0 of the first axis: the rest of the tensor, which ONNX Runtime keeps row-major.
    const std::size_t per_entry = logits->count / static_cast<std::size_t>(logits->shape[0]);
    // A shape of {1, 1, 1, 1030} has one entry of 1030 values, so the row spans them all.
    const std::span<const float> row(static_cast<const float*>(logits->data), per_entry);
    // The state outputs must have three axes at every step; they are kept only with a token.
    for (const auto* output : {&*first, &*second}) {
      if (output->shape.size() != 3) {
        return inference_error(fmt::format(
            "Decoder output {} has shape {}, expected three axes",
            output == &*first ? "output_states_1" : "output_states_2", shape_text(output->shape)));
      }
    }
    const auto token = choose_token(row, model.vocab_size);
    // A step without a token is treated as a blank. The results of `take_state` can be ignored
    // because the rank, its one failure, was tested just above for both outputs.
    if (token && *token != model.blank_idx) {
      (void)take_state(*first, "output_states_1", state.first, state.first_shape);
      (void)take_state(*second, "output_states_2", state.second, state.second_shape);
      tokens.push_back(*token);
      token_frames.push_back(t);
      // Without this cap a model that gave no blank would hold the loop on one frame for good. At
      // a cap of 3, the third token in a row moves on and restarts the count.
      if (++emitted == kMaxTokensPerFrame) {
        ++t;
        emitted = 0;
      }
    } else {
      // The state and the last token stay as they are, so the next frame is scored as if this run
      // had not happened.
      ++t;
      emitted = 0;
    }
  }
  return decode_tokens(tokens, token_frames, model.vocab);
}

SpeechResult<std::vector<TimestampedResult>> recognize_batch(const ParakeetModel& model,
                                                             std::vector<float>& waveforms,
                                                             std::int64_t batch,
                                                             std::vector<std::int64_t>& lengths) {
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // `waveforms` holds `batch` rows of equal length end to end, so `batch` must be above zero and
  // divide its size: 32,000 samples in 2 rows give {2, 16000}.
  const std::array<std::int64_t, 2> wave_shape = {
      batch, static_cast<std::int64_t>(waveforms.size()) / batch};
  const std::array<std::int64_t, 1> lengths_shape = {batch};
  std::vector<Ort::Value> pre_inputs;
  pre_inputs.push_back(Ort::Value::CreateTensor<float>(memory, waveforms.data(), waveforms.size(),
                                                       wave_shape.data(), 2));
  pre_inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(
      memory, lengths.data(), lengths.size(), lengths_shape.data(), 1));
  auto pre = run(model.preprocessor, {"waveforms", "waveforms_lens"}, pre_inputs);
  // The two views are taken to make sure both outputs exist with the right type, so that the loop
  // below fills both encoder slots.
  auto features = tensor_output(pre, "features", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!features) return std::unexpected(features.error());
  auto features_lens = tensor_output(pre, "features_lens", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  if (!features_lens) return std::unexpected(features_lens.error());

  // The preprocessor's tensors go to the encoder as they are.
  std::vector<Ort::Value> encoder_inputs;
  // Empty slots, filled by name because the preprocessor may declare its outputs in either order.
  encoder_inputs.emplace_back(nullptr);
  encoder_inputs.emplace_back(nullptr);
  for (std::size_t i = 0; i < pre.names.size(); ++i) {
    if (pre.names[i] == "features") encoder_inputs[0] = std::move(pre.values[i]);
    if (pre.names[i] == "features_lens") encoder_inputs[1] = std::move(pre.values[i]);
  }
  const auto encoded = run(model.encoder, {"audio_signal", "length"}, encoder_inputs);
  auto outputs = tensor_output(encoded, "outputs", ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!outputs) return std::unexpected(outputs.error());
  auto encoded_lengths =
      tensor_output(encoded, "encoded_lengths", ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  if (!encoded_lengths) return std::unexpected(encoded_lengths.error());
  if (outputs->shape.size() != 3 || outputs->shape[0] < 0 || outputs->shape[1] < 0 ||
      outputs->shape[2] < 0) {
    return inference_error(fmt::format("Encoder output outputs has shape {}, expected [B, D, T]",
                                       shape_text(outputs->shape)));
  }
  const auto b_count = static_cast<std::size_t>(outputs->shape[0]);
  const auto dim = static_cast<std::size_t>(outputs->shape[1]);
  const auto frames = static_cast<std::size_t>(outputs->shape[2]);
  if (encoded_lengths->count < b_count) {
    return inference_error(fmt::format("Encoder output encoded_lengths has shape {}, expected [{}]",
                                       shape_text(encoded_lengths->shape), b_count));
  }
  // [B, D, T] → [B, T, D], copied once.
  const auto* source = static_cast<const float*>(outputs->data);
  // In the source the values of one frame lie `frames` apart; `decode_utterance` needs them
  // adjacent to copy a frame in one go. With dim 2 and frames 3, the value at k = 1 and t = 0
  // moves from index 3 to index 1.
  std::vector<float> permuted(b_count * frames * dim);
  for (std::size_t b = 0; b < b_count; ++b) {
    for (std::size_t k = 0; k < dim; ++k) {
      for (std::size_t t = 0; t < frames; ++t) {
        permuted[(b * frames + t) * dim + k] = source[(b * dim + k) * frames + t];
      }
    }
  }
  const auto* lengths_data = static_cast<const std::int64_t*>(encoded_lengths->data);
  std::vector<TimestampedResult> results;
  for (std::size_t b = 0; b < b_count; ++b) {
    const std::int64_t length = lengths_data[b];
    // Frames past `length` are not decoded. A length beyond `frames` would read into the next
    // utterance or past the buffer.
    if (length < 0 || static_cast<std::uint64_t>(length) > frames) {
      return inference_error(fmt::format(
          "Encoder length {} lies outside the {} frames of the encoder output", length, frames));
    }
    auto decoded = decode_utterance(model, permuted.data() + b * frames * dim,
                                    static_cast<std::size_t>(length), dim);
    if (!decoded) return std::unexpected(decoded.error());
    results.push_back(std::move(*decoded));
  }
  return results;
}

}  // namespace

SpeechResult<TranscriptionResult> transcribe_samples(const ParakeetModel& model,
                                                     std::span<const float> samples) {
  try {
    // Silence goes in front and `lengths` counts it, so the frame numbers the decoder records
    // start at the silence, not at the first sample.
    std::vector<float> padded(kParakeetLeadingSamples, 0.0F);
    padded.insert(padded.end(), samples.begin(), samples.end());
    std::vector<std::int64_t> lengths = {static_cast<std::int64_t>(padded.size())};
    auto results = recognize_batch(model, padded, 1, lengths);
    if (!results) return std::unexpected(results.error());
    // Happens when the first axis of the encoder output is 0.
    if (results->empty()) return inference_error("No transcription result returned");
    auto& first = results->front();
    TranscriptionResult result;
    result.segments = build_segments(first.tokens, first.timestamps);
    result.text = std::move(first.text);
    return result;
  } catch (const Ort::Exception& e) {
    return inference_error(e.what());
  } catch (const std::exception& e) {
    return inference_error(e.what());
  }
}

}  // namespace torvel::transcription
