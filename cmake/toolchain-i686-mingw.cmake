# Cross build of the Windows module with the mingw-w64 i686 compiler:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VEK_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Prefix of the cross tools")

# Debian ships the compilers in two thread flavours.  The module never
# starts a thread; the win32 flavour is taken first, since it needs no
# threads library at run time.
foreach(flavour "-win32" "-posix" "")
  if(NOT VEK_MINGW_CXX)
    find_program(VEK_MINGW_CXX NAMES ${VEK_MINGW_PREFIX}-g++${flavour})
    find_program(VEK_MINGW_CC NAMES ${VEK_MINGW_PREFIX}-gcc${flavour})
  endif()
endforeach()
if(NOT VEK_MINGW_CXX)
  message(FATAL_ERROR "${VEK_MINGW_PREFIX}-g++ not found: run scripts/install-deps.sh")
endif()

set(CMAKE_C_COMPILER ${VEK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${VEK_MINGW_CXX})
find_program(CMAKE_RC_COMPILER NAMES ${VEK_MINGW_PREFIX}-windres)
find_program(CMAKE_STRIP NAMES ${VEK_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${VEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
