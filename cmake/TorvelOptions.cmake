# Compiler settings shared by every Torvel target.

# Rebuilds in several checkouts share compiled objects when ccache is there.
find_program(TORVEL_CCACHE ccache)
if(TORVEL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TORVEL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TORVEL_CCACHE})
endif()
# LLVM's linker when it is there: the test programs are large and many, and it links them several
# times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TORVEL_HAS_LLD)
if(TORVEL_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
add_library(torvel_options INTERFACE)
# Designated initialisers leave the members they omit at their defaults on purpose.
target_compile_options(torvel_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TORVEL_WERROR)
  target_compile_options(torvel_options INTERFACE -Werror)
endif()
if(TORVEL_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# torvel_library(NAME SOURCES ... [DEPS ...]): one static library per module folder.
function(torvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE torvel_options ${ARG_PRIVATE_DEPS})
endfunction()

# torvel_executable(NAME SOURCES ... [DEPS ...])
function(torvel_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE torvel_options ${ARG_DEPS})
endfunction()
