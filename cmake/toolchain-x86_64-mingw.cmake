# Cross build of the same sources as a 64-bit Windows program, with the
# mingw-w64 x86_64 tools (Wine runs it where 32-bit programs cannot run):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-tools.cmake)
