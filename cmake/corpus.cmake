# Gathers the test and benchmark files in ${VEK_CORPUS_DIR}: the ones kept in
# tests/data/corpus, and the two WAV files of Debian's alsa-utils package,
# which are not kept in the repository (GPL-2).  Every file is checked
# against tests/data/SHA256SUMS.  A WAV file that is missing is left missing,
# so that a test that needs it fails naming its path.
set(VEK_CORPUS_DIR ${CMAKE_BINARY_DIR}/corpus)
set(VEK_SOUNDS_DIR /usr/share/sounds/alsa CACHE PATH
    "Folder with Front_Center.wav and Noise.wav (Debian package alsa-utils)")

file(STRINGS ${CMAKE_SOURCE_DIR}/tests/data/SHA256SUMS vek_corpus_sums)
file(GLOB vek_corpus_kept CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/corpus/*)
set(vek_corpus_wanted)
foreach(line ${vek_corpus_sums})
  string(REGEX MATCH "^([0-9a-f]+)  (.+)$" _ "${line}")
  set(sum ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  list(APPEND vek_corpus_wanted ${name})
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/data/corpus/${name})
    set(from ${CMAKE_SOURCE_DIR}/tests/data/corpus/${name})
  else()
    set(from ${VEK_SOUNDS_DIR}/${name})
  endif()
  if(NOT EXISTS ${from})
    message(WARNING "Test file ${name} not found at ${from}: install alsa-utils "
                    "(scripts/install-deps.sh); the tests that use it will fail")
    file(REMOVE ${VEK_CORPUS_DIR}/${name})
    continue()
  endif()
  file(SHA256 ${from} actual)
  if(NOT actual STREQUAL sum)
    message(FATAL_ERROR "Test file ${from} has SHA-256 ${actual}, expected ${sum} (tests/data/SHA256SUMS)")
  endif()
  configure_file(${from} ${VEK_CORPUS_DIR}/${name} COPYONLY)
endforeach()
foreach(path ${vek_corpus_kept})
  get_filename_component(name ${path} NAME)
  if(NOT name IN_LIST vek_corpus_wanted)
    message(FATAL_ERROR "${path} is not listed in tests/data/SHA256SUMS")
  endif()
endforeach()
