/*
 * Pins the settings a new installation starts with, field by field, so that a changed default
 * shows up as a failed check. The clean-up settings are also fetched from their own function and
 * compared with the nested block, which ties the two sources together.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

namespace torvel::settings {
namespace {

// These are the values of a whole default record, not those a reader fills in for a missing key:
// the wire tests expect a hangover of 0 for an absent key, against 500 here.
TEST(DefaultAppSettings, HoldTheValuesOfANewInstallation) {
  const AppSettings s = default_app_settings();
  EXPECT_EQ(s.display_name, "");
  EXPECT_EQ(s.hotkey, (HotkeyConfig{0, true, false, false, 91}));
  EXPECT_EQ(s.transcription_engine, "parakeet");
  // The value holds a single backslash; the second one is only C++ escaping.
  EXPECT_EQ(s.default_model_path, "models\\parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(s.language, "en");
  EXPECT_TRUE(s.sounds_enabled);
  EXPECT_TRUE(s.mute_system_sounds_during_dictation);
  EXPECT_FALSE(s.pause_media_during_dictation);
  EXPECT_EQ(s.writing_styles, (WritingStyles{"formal", "formal", "formal"}));
  EXPECT_FALSE(s.launch_at_startup);
  EXPECT_TRUE(s.close_to_tray);
  EXPECT_FALSE(s.mascot_enabled);
  // Exact comparison is sound here because 0.5 has an exact binary form.
  EXPECT_EQ(s.vad_threshold, 0.5f);
  EXPECT_EQ(s.hangover_ms, 500);
  EXPECT_EQ(s.partial_interval_ms, 500);
  EXPECT_EQ(s.history_limit, 100u);
  EXPECT_EQ(s.history_retention_days, 30);
  EXPECT_TRUE(s.history_enabled);
  EXPECT_FALSE(s.history_capture_context);
  EXPECT_FALSE(s.analytics_enabled);
  EXPECT_TRUE(s.user_dictionary.empty() && s.phrases.empty() && s.recipes.empty());
  EXPECT_TRUE(s.recipes_enabled);
  EXPECT_EQ(s.recipe_picker_hotkey, (RecipePickerHotkey{true, false, true, 82}));
  EXPECT_EQ(s.whisper_gpu_device, -1);
  EXPECT_EQ(s.overlay_appearance, OverlayAppearance::Full);
  EXPECT_FALSE(s.overlay_always_visible);
  EXPECT_EQ(s.overlay_position, OverlayPosition::BottomCenter);

  const AiPostProcessingSettings ai = default_ai_post_processing();
  // With this equality established, the checks on ai below hold for the block inside the settings
  // as well.
  EXPECT_EQ(s.ai_post_processing, ai);
  EXPECT_FALSE(ai.enabled);
  EXPECT_EQ(ai.provider, "azure");
  EXPECT_EQ(ai.fallback_provider, "none");
  EXPECT_EQ(ai.endpoint, "");
  EXPECT_EQ(ai.deployment, "gpt-4.1-mini");
  EXPECT_EQ(ai.api_version, "2024-10-21");
  EXPECT_EQ(ai.api_key, "");
  EXPECT_EQ(ai.api_key_environment_variable, "AZURE_OPENAI_API_KEY");
  EXPECT_EQ(ai.local_model_id, "gemma-3-4b-it-q4-k-m");
  EXPECT_EQ(ai.local_runtime, "in-process");
  EXPECT_EQ(ai.ollama_endpoint, "http://localhost:11434");
  EXPECT_EQ(ai.ollama_model, "gemma3:4b");
  EXPECT_EQ(ai.elvar_cleanup_model, "fast");
  EXPECT_FALSE(ai.ollama_keep_warm);
  EXPECT_EQ(ai.timeout_ms, 6000);
  EXPECT_EQ(ai.temperature, 0.0f);
  EXPECT_EQ(ai.max_tokens, 160);
  EXPECT_EQ(ai.cleanup_level, "minimal");
}

}  // namespace
}  // namespace torvel::settings
