# Cross build of the POSIX module for 64-bit ARM Linux, with Debian's
# aarch64 GNU tools and musl for aarch64 (scripts/install-deps.sh installs
# both; scripts/build-arm64.sh uses this file):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VEK_CROSS_PREFIX aarch64-linux-gnu)

find_program(VEK_CROSS_CXX NAMES ${VEK_CROSS_PREFIX}-g++)
find_program(VEK_CROSS_CC NAMES ${VEK_CROSS_PREFIX}-gcc)
if(NOT VEK_CROSS_CXX OR NOT VEK_CROSS_CC)
  message(FATAL_ERROR "${VEK_CROSS_PREFIX}-g++ not found: run scripts/install-deps.sh")
endif()
set(CMAKE_C_COMPILER ${VEK_CROSS_CC})
set(CMAKE_CXX_COMPILER ${VEK_CROSS_CXX})

