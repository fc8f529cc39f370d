# Local engines (ggml + llama.cpp, whisper.cpp, ONNX Runtime) that scripts/deps builds into a cache
# folder outside the repository: $TORVEL_ENGINES_DIR, else ~/.cache/torvel-engines.
#
# Gives, for each engine found:
#   llama               llama.cpp (TORVEL_HAVE_LLAMA)
#   ggml::ggml          ggml itself, also for the gguf file API
#   whisper             whisper.cpp on the same ggml (TORVEL_HAVE_WHISPER)
#   TORVEL_GGML_BACKEND_DIR  where ggml's run-time backends (CPU variants, Vulkan) are, when the
#                       prebuilt ggml with loadable backends was found; otherwise ggml is the
#                       static CPU-only build
#   torvel::whisper_static_cpu  whisper.cpp on the static CPU-only ggml, for comparisons only
#   torvel::onnxruntime the prebuilt ONNX Runtime and its C/C++ headers (TORVEL_HAVE_ONNXRUNTIME)
# A missing engine is reported and its targets are left out; scripts/setup.sh builds them.

if(DEFINED ENV{TORVEL_ENGINES_DIR} AND NOT "$ENV{TORVEL_ENGINES_DIR}" STREQUAL "")
  set(TORVEL_ENGINES_DIR "$ENV{TORVEL_ENGINES_DIR}")
else()
  set(TORVEL_ENGINES_DIR "$ENV{HOME}/.cache/torvel-engines")
endif()

# The pinned versions name the install folders; the set-up scripts read the same file.
set(_engine_versions ${CMAKE_SOURCE_DIR}/scripts/deps/versions.env)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_engine_versions})
file(STRINGS ${_engine_versions} _engine_lines REGEX "^[A-Z0-9_]+=")
foreach(line IN LISTS _engine_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ ${line})
  set(_engine_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(_recipe ${_engine_ENGINES_RECIPE})
set(TORVEL_LLAMA_PREFIX ${TORVEL_ENGINES_DIR}/${_engine_LLAMA_KEY}-${_recipe})
set(TORVEL_WHISPER_PREFIX ${TORVEL_ENGINES_DIR}/${_engine_WHISPER_KEY}-${_engine_LLAMA_KEY}-${_recipe})
set(TORVEL_ONNXRUNTIME_PREFIX ${TORVEL_ENGINES_DIR}/${_engine_ORT_KEY}-${_recipe})
set(TORVEL_GGML_DL_PREFIX ${TORVEL_ENGINES_DIR}/${_engine_GGML_DL_KEY}-${_recipe})
set(TORVEL_WHISPER_DL_PREFIX
    ${TORVEL_ENGINES_DIR}/${_engine_WHISPER_KEY}-${_engine_GGML_DL_KEY}-${_recipe})

set(TORVEL_HAVE_LLAMA OFF)
set(TORVEL_HAVE_WHISPER OFF)
set(TORVEL_HAVE_ONNXRUNTIME OFF)

set(TORVEL_GGML_BACKEND_DIR "")
# Found again at every configure: a build folder made before a newer engine was set up must not
# keep the older one's packages.
foreach(_package ggml llama whisper)
  unset(${_package}_DIR CACHE)
endforeach()
if(EXISTS ${TORVEL_GGML_DL_PREFIX}/.complete AND EXISTS ${TORVEL_WHISPER_DL_PREFIX}/.complete)
  # The prebuilt ggml: its backends are chosen when the program starts.
  find_package(ggml CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_GGML_DL_PREFIX}/lib/cmake/ggml)
  find_package(llama CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_GGML_DL_PREFIX}/lib/cmake/llama)
  find_package(whisper CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_WHISPER_DL_PREFIX})
  set(TORVEL_GGML_BACKEND_DIR ${TORVEL_GGML_DL_PREFIX}/lib)
  set(TORVEL_HAVE_LLAMA ON)
  set(TORVEL_HAVE_WHISPER ON)
elseif(EXISTS ${TORVEL_LLAMA_PREFIX}/.complete)
  message(WARNING "ggml with loadable backends not found in ${TORVEL_GGML_DL_PREFIX}: run "
                  "scripts/setup.sh. Building on the static CPU-only ggml.")
  list(PREPEND CMAKE_PREFIX_PATH ${TORVEL_LLAMA_PREFIX})
  find_package(ggml CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_LLAMA_PREFIX})
  find_package(llama CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_LLAMA_PREFIX})
  set(TORVEL_HAVE_LLAMA ON)
  if(EXISTS ${TORVEL_WHISPER_PREFIX}/.complete)
    find_package(whisper CONFIG REQUIRED NO_DEFAULT_PATH PATHS ${TORVEL_WHISPER_PREFIX})
    set(TORVEL_HAVE_WHISPER ON)
  else()
    message(WARNING "whisper.cpp not found in ${TORVEL_WHISPER_PREFIX}: run scripts/setup.sh.")
  endif()
else()
  message(WARNING "llama.cpp not found in ${TORVEL_LLAMA_PREFIX}: run scripts/setup.sh. "
                  "The model helper and its tests are left out.")
endif()

# whisper.cpp on the static CPU-only ggml, under names of its own so that it can sit in a build
# beside the shared ggml (never in the same program).
if(TORVEL_GGML_BACKEND_DIR AND EXISTS ${TORVEL_WHISPER_PREFIX}/.complete)
  add_library(torvel::whisper_static_cpu INTERFACE IMPORTED GLOBAL)
  set(_static_libs ${TORVEL_WHISPER_PREFIX}/lib/libwhisper.a ${TORVEL_LLAMA_PREFIX}/lib/libggml.a
      ${TORVEL_LLAMA_PREFIX}/lib/libggml-cpu.a ${TORVEL_LLAMA_PREFIX}/lib/libggml-base.a)
  set_target_properties(torvel::whisper_static_cpu PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TORVEL_WHISPER_PREFIX}/include;${TORVEL_LLAMA_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "-Wl,--start-group;${_static_libs};-Wl,--end-group;Threads::Threads;m")
endif()

set(TORVEL_ONNXRUNTIME_LIBRARY ${TORVEL_ONNXRUNTIME_PREFIX}/lib/libonnxruntime.so.1)
if(EXISTS ${TORVEL_ONNXRUNTIME_PREFIX}/.complete AND EXISTS ${TORVEL_ONNXRUNTIME_LIBRARY})
  add_library(torvel::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(torvel::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${TORVEL_ONNXRUNTIME_LIBRARY}
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${TORVEL_ONNXRUNTIME_PREFIX}/include/onnxruntime)
  set(TORVEL_HAVE_ONNXRUNTIME ON)
else()
  message(WARNING "ONNX Runtime not found in ${TORVEL_ONNXRUNTIME_PREFIX}: run scripts/setup.sh.")
endif()

# torvel_use_onnxruntime(TARGET): links ONNX Runtime and puts libonnxruntime.so.1 next to the
# program, which finds it there through an $ORIGIN run path.
function(torvel_use_onnxruntime target)
  target_link_libraries(${target} PRIVATE torvel::onnxruntime)
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "$ORIGIN")
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TORVEL_ONNXRUNTIME_LIBRARY} $<TARGET_FILE_DIR:${target}>/
    VERBATIM)
endfunction()
