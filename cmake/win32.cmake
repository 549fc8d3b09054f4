# The Windows module, vek-sfx.exe: a GUI program built with the mingw-w64
# cross compiler from the core sources, the Win32 platform layer and the
# resources.  Included by the top-level CMakeLists.txt when the system is
# Windows (see cmake/toolchain-i686-mingw.cmake and toolchain-x86_64-mingw.cmake).
enable_language(RC)

file(GLOB VEK_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/*.cpp)
set(VEK_WIN32_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/resources/module.rc)
# The two manifests: the module runs as its user; the administrator variant
# (vek create --sfx=win32-admin) asks for elevation, for installers into the
# programs folder.
set(LEVEL asInvoker)
configure_file(src/resources/module.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/manifest/module.manifest @ONLY)
set(LEVEL requireAdministrator)
configure_file(src/resources/module.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/manifest/module-admin.manifest @ONLY)
set_source_files_properties(${VEK_WIN32_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/resources/texts.def;${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dialogs.h;${CMAKE_CURRENT_SOURCE_DIR}/src/resources/icon.ico;${CMAKE_CURRENT_BINARY_DIR}/manifest/module.manifest;${CMAKE_CURRENT_BINARY_DIR}/manifest/module-admin.manifest")

# The code is compiled once; the two modules differ only in their resources.
add_library(vek_sfx_code OBJECT ${VEK_CORE_SOURCES} ${VEK_WIN32_SOURCES})
target_include_directories(vek_sfx_code PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# With the PE object format, -fdata-sections puts zero-initialised buffers
# into the file's data instead of the uninitialised section: tens of KiB of
# zeros in the module.  Functions keep their own sections.
set(VEK_WIN32_FLAGS ${VEK_MODULE_FLAGS})
list(REMOVE_ITEM VEK_WIN32_FLAGS -fdata-sections)

# Small above all: the archive is searched for only in the module's first
# 128 KiB, so the module has a budget well under that.
target_compile_options(vek_sfx_code PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${VEK_WARNINGS} ${VEK_WIN32_FLAGS} -Os -fno-ident -fno-unwind-tables -fomit-frame-pointer>)

foreach(module vek-sfx vek-sfx-admin)
  add_executable(${module} WIN32 $<TARGET_OBJECTS:vek_sfx_code> ${VEK_WIN32_RESOURCES})
  set_target_properties(${module} PROPERTIES OUTPUT_NAME ${module} SUFFIX .exe)
  target_include_directories(${module} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_BINARY_DIR}/manifest)
  target_link_options(${module} PRIVATE -mwindows -static-libgcc -static-libstdc++
    -Wl,--gc-sections -Wl,--no-insert-timestamp -s)
  target_link_libraries(${module} PRIVATE shell32 ole32 advapi32 user32 gdi32 kernel32)
  # The size budget and the marker rule, as for every module.
  vek_check_module(${module} ${VEK_MODULE_BUDGET})
endforeach()
target_compile_definitions(vek-sfx-admin PRIVATE VEK_ADMIN)

install(TARGETS vek-sfx vek-sfx-admin RUNTIME DESTINATION ${VEK_INSTALL_MODULE_DIR})

# For the Wine tests only: a console program that reads a running window's
# texts through the system (scripts/build-win32.sh --test-build builds it).
add_executable(vek-peek EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine/peek.cpp)
target_compile_options(vek-peek PRIVATE ${VEK_WARNINGS} -Os)
target_link_options(vek-peek PRIVATE -static-libgcc -static-libstdc++ -s)
target_link_libraries(vek-peek PRIVATE shell32 user32)
