# The Windows module in the native build: vek-sfx.exe, cross-built by
# scripts/build-win32.sh, is put beside the archiver (so that
# `vek create --sfx=win32` finds it) and installed with it; and the tests
# that run the real module under Wine are registered when Wine is there.
set(VEK_WIN32_MODULE ${CMAKE_SOURCE_DIR}/build-win32/vek-sfx.exe CACHE FILEPATH
    "The cross-built 32-bit Windows module")
set(VEK_WIN64_MODULE ${CMAKE_SOURCE_DIR}/build-win64/vek-sfx.exe CACHE FILEPATH
    "The same module built for 64-bit Windows, run by Wine where 32-bit programs cannot run")

if(NOT TARGET vek)
  return()
endif()

# Copied at every build, so that a module cross-built later still lands
# beside the archiver; nothing happens while there is none.
add_custom_target(vek_sfx_win32 ALL
  COMMAND ${CMAKE_COMMAND} -DFROM=${VEK_WIN32_MODULE} -DTO=$<TARGET_FILE_DIR:vek>
          -P ${CMAKE_CURRENT_LIST_DIR}/copy-if-exists.cmake
  VERBATIM)
add_dependencies(vek_sfx_win32 vek)
install(FILES ${VEK_WIN32_MODULE} DESTINATION bin OPTIONAL)

find_program(VEK_PYTHON python3)
if(VEK_TESTS AND VEK_PYTHON AND (EXISTS /usr/lib/wine/wine OR EXISTS /usr/lib/wine/wine64))
  # Skipped (code 77) when no module was cross-built, unless VEK_REQUIRE_WINE
  # is set in the environment, as CI does.
  add_test(NAME wine_module
    COMMAND ${VEK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/wine/run_wine_tests.py
            --vek $<TARGET_FILE:vek> --module32 ${VEK_WIN32_MODULE} --module64 ${VEK_WIN64_MODULE}
            --work ${CMAKE_BINARY_DIR}/wine)
  set_tests_properties(wine_module PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1500)
endif()
