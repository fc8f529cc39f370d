/*
 * Checks the registry of ipc types, commands and events from which the front end's TypeScript
 * bindings are generated. Type references are strings such as "list<option<X>>", so two small
 * helpers first reduce them to the inner name, which is then looked up among the defined types.
 * The tests cover completeness and unique names, reuse of types already defined, the optional
 * marks and documentation of fields, and finally the generated text against the checked-in file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "ipc/type_registry.h"

namespace torvel::ipc {
namespace {

// Strips the wrappers from the outside in by calling itself; the extra 1 drops the closing
// bracket. For "list<option<ControllerSnapshot>>", 32 characters, it takes 26 from position 5,
// then 18 from position 7, leaving "ControllerSnapshot". The result is a view into the argument's
// text and must not outlive it.
std::string_view named_part(std::string_view type) {
  for (std::string_view wrapper : {"list<", "option<"}) {
    if (type.starts_with(wrapper))
      return named_part(type.substr(wrapper.size(), type.size() - wrapper.size() - 1));
  }
  return type;
}

// Tells defined types from built-in ones such as "string" or "f32" by the capital first letter.
// The empty check has to come first, before name[0] is read.
bool is_named(std::string_view type) {
  const std::string_view name = named_part(type);
  return !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
}

TEST(TypeRegistry, EveryTypeACommandOrEventReachesIsDefinedOnce) {
  const Registry registry = build_ipc_registry();
  std::set<std::string> names;
  for (const auto& [identity, type] : registry.types.types()) {
    EXPECT_FALSE(type.placeholder) << type.name;
    // The collection is keyed by identity, so two entries could carry the same name; insert
    // reports false for the second one.
    EXPECT_TRUE(names.insert(type.name).second) << type.name;
    for (const auto& f : type.fields) {
      if (is_named(f.type)) {
        EXPECT_NE(registry.types.find(named_part(f.type)), nullptr) << f.type;
      }
    }
  }
  for (const auto& command : *registry.commands) {
    for (const auto& argument : command.arguments) {
      if (is_named(argument.type)) {
        EXPECT_NE(registry.types.find(named_part(argument.type)), nullptr);
      }
    }
    if (is_named(command.result)) {
      EXPECT_NE(registry.types.find(named_part(command.result)), nullptr) << command.result;
    }
  }
  for (const char* name : {"SetupSnapshot", "ControllerChangedEvent", "DebugChangedEvent",
                           "SetupChangedEvent", "GpuDeviceOption", "OllamaModelDetails",
                           "DetorvelBenchmarkCase", "MascotState", "UserDictionaryEntry"}) {
    EXPECT_NE(registry.types.find(name), nullptr) << name;
  }
  EXPECT_EQ(registry.types.find("SetupChangedEvent")->module, "events");
  EXPECT_EQ(registry.types.find("OverlayPayload")->module, "overlay");
}

TEST(TypeRegistry, ATypeReachedAgainIsReferencedNotRebuilt) {
  TypeCollection types;
  EXPECT_EQ(types.define("UserDictionaryEntry"), "UserDictionaryEntry");
  // Counted after the dictionary entry is defined, so that the difference below covers just what
  // ControllerSnapshot adds.
  const auto before = types.types().size();
  EXPECT_EQ(types.define("ControllerSnapshot"), "ControllerSnapshot");
  // ControllerSnapshot, DictationMetrics, ProcessedTranscript and the eight trace records; the
  // dictionary entry the trace reaches was there already.
  EXPECT_EQ(types.types().size(), before + 11);
  const auto after = types.types().size();
  // A wrapped type yields its inner name and, being known already, adds nothing to the collection.
  EXPECT_EQ(types.define("list<option<ControllerSnapshot>>"), "ControllerSnapshot");
  EXPECT_EQ(types.types().size(), after);
  EXPECT_EQ(types.define("string"), "string");
}

TEST(TypeRegistry, OptionalMarksAndDocumentation) {
  const Registry registry = build_ipc_registry();
  // Returns a reference into the registry, which lives for the whole test. An unknown field name
  // records a failure and yields an empty definition, so the remaining checks still run.
  auto field_of = [&](std::string_view type, std::string_view name) -> const FieldDefinition& {
    for (const auto& f : registry.types.find(type)->fields) {
      if (f.name == name) return f;
    }
    ADD_FAILURE() << type << "." << name;
    static FieldDefinition none;
    return none;
  };
  EXPECT_TRUE(field_of("ControllerSnapshot", "retryAvailable").optional);
  EXPECT_FALSE(field_of("ControllerSnapshot", "pendingFinalText").optional);
  // The documentation keeps its leading space.
  EXPECT_EQ(field_of("ControllerSnapshot", "retryAvailable").documentation,
            " The last recording is still held in memory and can be re-transcribed.");
  EXPECT_FALSE(field_of("HistoryEntry", "durationMs").optional);
  EXPECT_TRUE(field_of("HistoryEntry", "rawText").optional);
  EXPECT_NE(field_of("HistoryEntry", "rawText").documentation.find('\n'), std::string::npos);
  EXPECT_TRUE(field_of("Recipe", "description").optional);
  EXPECT_FALSE(field_of("Recipe", "prompt").optional);
  EXPECT_TRUE(field_of("AiPostProcessingSettings", "temperature").optional);
  // The type is the plain "f32" although the field is optional: the mark is held in the flag.
  EXPECT_EQ(field_of("AiPostProcessingSettings", "temperature").type, "f32");
  EXPECT_EQ(field_of("GpuDeviceOption", "totalVramMb").type, "usize");
  const NamedType* mascot = registry.types.find("MascotState");
  ASSERT_EQ(mascot->variants.size(), 6u);
  EXPECT_EQ(mascot->variants.front().name, "idle");
  EXPECT_EQ(mascot->variants.back().name, "sleeping");
}

// The front end's bindings are generated from the registry; a renamed command, key or field that
// is not regenerated fails here, and a page that uses an old name fails the front end's type check.
TEST(TypeRegistry, TheFrontEndsBindingsMatchTheRegistry) {
  const std::string generated = typescript_bindings(build_ipc_registry());
  const std::string path =
      std::string(TORVEL_TEST_SOURCE_DIR) + "/frontend/src/lib/api/bindings.ts";
  // Setting the variable, whatever its value, rewrites the file before it is compared. The
  // temporary stream closes at the end of this statement, so the read below sees the complete
  // text.
  if (std::getenv("TORVEL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << generated;
  std::ifstream in(path);
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  // A file that can't be opened reads as an empty string and so fails here too.
  EXPECT_EQ(checked_in.str(), generated)
      << "regenerate with: torvel_devtool ipc-bindings > frontend/src/lib/api/bindings.ts";
}

}  // namespace
}  // namespace torvel::ipc
