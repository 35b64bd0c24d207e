# Writes OUT (a header defining ZELK_BUILD_ID and ZELK_PROGRAM_VERSION) from the git commit of
# SOURCE_DIR, rewriting it only when its text changes, so that an unchanged build id rebuilds
# nothing. Run at every build: -DSOURCE_DIR=... -DOUT=... -DVERSION=...
set(id "unknown")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND commit)
    set(id "${commit}")
    # Untracked files count: the build compiles every source file of a folder, committed or not
    # (ignored files such as the build folders do not count). No optional locks: a build must not
    # hold the index while git commits.
    execute_process(COMMAND ${GIT} --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
                    OUTPUT_VARIABLE changes RESULT_VARIABLE rc2 ERROR_QUIET)
    if(rc2 EQUAL 0 AND NOT changes STREQUAL "")
      set(id "${id}-dirty")
    endif()
  endif()
endif()
set(text "// Written by tools/build_id.cmake at build time.\n#pragma once\n#define ZELK_BUILD_ID \"${id}\"\n#define ZELK_PROGRAM_VERSION \"${VERSION}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
