# The mingw-w64 cross tools of one target, for the toolchain files
# toolchain-i686-mingw.cmake and toolchain-x86_64-mingw.cmake, which set
# VEK_MINGW_PREFIX and CMAKE_SYSTEM_PROCESSOR before they include this.
set(CMAKE_SYSTEM_NAME Windows)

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
