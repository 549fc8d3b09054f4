# The Windows module in the native build: vek-sfx.exe, cross-built by
# scripts/build-win32.sh, is put beside the archiver (so that
# `vek create --sfx=win32` finds it) and installed with the other modules; and the tests
# that run the real module under Wine are registered when Wine is there.
set(VEK_WIN32_MODULE ${CMAKE_SOURCE_DIR}/build-win32/vek-sfx.exe CACHE FILEPATH
    "The cross-built 32-bit Windows module")
set(VEK_WIN64_MODULE ${CMAKE_SOURCE_DIR}/build-win64/vek-sfx.exe CACHE FILEPATH
    "The same module built for 64-bit Windows, for the full Wine suite")

# Copied at every build, so that a module cross-built later still lands
# beside the archiver; nothing happens while there is none.
# The administrator variant is built beside it; the tests' window reader,
# vek-peek.exe, beside the 64-bit twin.
get_filename_component(VEK_WIN64_FOLDER ${VEK_WIN64_MODULE} DIRECTORY)
get_filename_component(VEK_WIN32_FOLDER ${VEK_WIN32_MODULE} DIRECTORY)
set(VEK_WIN32_ADMIN_MODULE ${VEK_WIN32_FOLDER}/vek-sfx-admin.exe)
add_custom_target(vek_sfx_win32 ALL
  COMMAND ${CMAKE_COMMAND} -DFROM=${VEK_WIN32_MODULE} -DTO=$<TARGET_FILE_DIR:vek>
          -P ${CMAKE_CURRENT_LIST_DIR}/copy-if-exists.cmake
  COMMAND ${CMAKE_COMMAND} -DFROM=${VEK_WIN32_ADMIN_MODULE} -DTO=$<TARGET_FILE_DIR:vek>
          -P ${CMAKE_CURRENT_LIST_DIR}/copy-if-exists.cmake
  VERBATIM)
add_dependencies(vek_sfx_win32 vek)
# Programs, though built elsewhere: installed with their execute bits.
install(PROGRAMS ${VEK_WIN32_MODULE} ${VEK_WIN32_ADMIN_MODULE} DESTINATION ${VEK_INSTALL_MODULE_DIR} OPTIONAL)

find_program(VEK_PYTHON python3)
if(VEK_TESTS AND VEK_PYTHON AND EXISTS /usr/lib/wine/wine64)
  # The full suite on the 64-bit twin, and the 32-bit tier on the shipped
  # module (emulated where the kernel cannot run 32-bit programs; see
  # scripts/setup-i386.sh).  Each is skipped (code 77) only when this machine
  # cannot run it, and says why; with VEK_REQUIRE_WINE or CI set in the
  # environment that is a failure instead.
  add_test(NAME wine_module
    COMMAND ${VEK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/wine/run_wine_tests.py
            --vek $<TARGET_FILE:vek> --module ${VEK_WIN64_MODULE} --bits 64
            --work ${CMAKE_BINARY_DIR}/wine --peek ${VEK_WIN64_FOLDER}/vek-peek.exe)
  add_test(NAME wine_module32
    COMMAND ${VEK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/wine/run_wine_tests.py
            --vek $<TARGET_FILE:vek> --module ${VEK_WIN32_MODULE} --bits 32
            --work ${CMAKE_BINARY_DIR}/wine32 --peek ${VEK_WIN64_FOLDER}/vek-peek.exe)
  set_tests_properties(wine_module PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800)
  set_tests_properties(wine_module32 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 3600)
endif()
