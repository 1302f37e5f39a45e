# BLAKE3 reference C implementation, taken from Debian's librust-blake3-dev
# (never copied into this repository) and built with its x86-64 SIMD dispatch.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS)
list(POP_BACK BLAKE3_DIRS BLAKE3_C_DIR)
if(NOT BLAKE3_C_DIR OR NOT EXISTS ${BLAKE3_C_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
# The assembly comes in one flavour per calling convention.
if(WIN32)
  set(BLAKE3_ASM_FLAVOUR windows_gnu)
else()
  set(BLAKE3_ASM_FLAVOUR unix)
endif()
add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_${BLAKE3_ASM_FLAVOUR}.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_${BLAKE3_ASM_FLAVOUR}.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_${BLAKE3_ASM_FLAVOUR}.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_${BLAKE3_ASM_FLAVOUR}.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
# Third-party C sources, compiled file by file.
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
