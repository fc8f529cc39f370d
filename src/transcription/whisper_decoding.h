#pragma once

// The decoding parameters of Torvel's whisper engine, in one place, so that the benchmarks time
// exactly the work the program does.

#include <whisper.h>

namespace torvel::transcription {

// Beam search of 3, no timestamps or printing, blanks and non-speech tokens suppressed.
// `language` must outlive the parameters.
inline whisper_full_params whisper_decoding_params(const char* language, int threads) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  params.beam_search.beam_size = 3;
  params.beam_search.patience = -1.0F;
  params.language = language;
  params.translate = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.no_speech_thold = 0.2F;
  params.n_threads = threads;
  return params;
}

}  // namespace torvel::transcription
