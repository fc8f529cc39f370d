# Libraries from Debian's packages, found once for every module.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET GLOBAL libpcre2-8)
pkg_check_modules(BROTLI IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)

# Desktop libraries: optional here so headless modules build without them.
pkg_check_modules(GTK3 IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR IMPORTED_TARGET GLOBAL ayatana-appindicator3-0.1)
pkg_check_modules(X11 IMPORTED_TARGET GLOBAL x11 xi xtst xres)
pkg_check_modules(XEXT IMPORTED_TARGET GLOBAL xext)
pkg_check_modules(PULSE IMPORTED_TARGET GLOBAL libpulse)
pkg_check_modules(LIBSECRET IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(ATSPI IMPORTED_TARGET GLOBAL atspi-2)
pkg_check_modules(GIO IMPORTED_TARGET GLOBAL gio-2.0)

if(TORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Local engines (llama.cpp, whisper.cpp, ONNX Runtime) built by scripts/deps into a cache folder.
include(TorvelEngines OPTIONAL)
