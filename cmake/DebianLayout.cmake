# Run by CPack between staging the installed files and building the Debian package:
# the licence becomes the package's copyright file, the changelog and the manual pages
# are compressed as Debian keeps them (gzip -9n: no name or time stamp inside), and the
# programs and the static library lose the sections that Debian's own packages strip.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_KALVANE_DOCDIR}")
if(NOT EXISTS "${doc}/LICENSE")
  message(FATAL_ERROR "The staged files have no ${doc}/LICENSE")
endif()

function(gzip_into source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

file(READ "${doc}/LICENSE" licence)
file(WRITE "${doc}/copyright"
  "kalvane and its library poparser, packaged from their own sources by their\n"
  "developers.\n\n${licence}")
file(REMOVE "${doc}/LICENSE")
gzip_into("${CPACK_KALVANE_DEBIAN_CHANGELOG}" "${doc}/changelog.gz")

file(GLOB_RECURSE pages "${root}/${CPACK_KALVANE_MANDIR}/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_into("${page}" "${page}.gz")
    file(REMOVE "${page}")
  endif()
endforeach()

function(strip_sections)
  execute_process(COMMAND "${CPACK_KALVANE_STRIP}" --remove-section=.comment --remove-section=.note ${ARGN}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${ARGN}: ${failed}")
  endif()
endfunction()

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  strip_sections("${program}")
endforeach()
file(GLOB_RECURSE archives "${root}/lib/*.a")
foreach(archive IN LISTS archives)
  strip_sections(--strip-debug --enable-deterministic-archives "${archive}")
endforeach()
