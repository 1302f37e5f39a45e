# Dependencies of the Windows build, under the names the Linux build finds
# them by, from the libraries scripts/build-windows put in $ZORV_WINDOWS_DEPS.
set(ZORV_WINDOWS_DEPS $ENV{ZORV_WINDOWS_DEPS})
if(NOT ZORV_WINDOWS_DEPS OR NOT EXISTS ${ZORV_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "The Windows libraries are missing: build with scripts/build-windows")
endif()
set(ZORV_WINDOWS_INCLUDE ${ZORV_WINDOWS_DEPS}/include)

find_package(Threads REQUIRED)

function(zorv_windows_header_library target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${ZORV_WINDOWS_INCLUDE})
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()
zorv_windows_header_library(tomlplusplus::tomlplusplus)
zorv_windows_header_library(nlohmann_json::nlohmann_json)
zorv_windows_header_library(fmt::fmt FMT_HEADER_ONLY)
zorv_windows_header_library(spdlog::spdlog FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

function(zorv_windows_static_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${ZORV_WINDOWS_DEPS}/lib/${file})
  target_include_directories(${target} SYSTEM INTERFACE ${ZORV_WINDOWS_INCLUDE})
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()
zorv_windows_static_library(ICU::uc libicuuc.a U_STATIC_IMPLEMENTATION)
add_library(ICU::i18n INTERFACE IMPORTED GLOBAL)
target_link_libraries(ICU::i18n INTERFACE ICU::uc)
zorv_windows_static_library(PkgConfig::YAML libyaml.a YAML_DECLARE_STATIC)
zorv_windows_static_library(PkgConfig::MD4C libmd4c.a)
# Random identifiers come from the system (UuidCreate, BCryptGenRandom); the
# platform library also frees the known folders' names with ole32's
# CoTaskMemFree.
add_library(PkgConfig::UUID INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::UUID INTERFACE rpcrt4 bcrypt ole32)

# One executable file each: the C and C++ runtimes and winpthreads linked in,
# wide-character entry point, Windows 10 APIs.
# _POSIX_THREAD_SAFE_FUNCTIONS: localtime_r and gmtime_r from the C runtime's
# thread-safe forms.
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
add_link_options(-static -static-libgcc -static-libstdc++)
