# Packages made by CPack from what `cmake --install` puts in place: on Linux one Debian
# package with the tool and the library, on Windows a ZIP archive of the tool alone (its
# catalogues in share/locale beside bin, where it looks for them, its manual as text and
# the licence).
set(CPACK_PACKAGE_NAME kalvane)
set(CPACK_PACKAGE_VENDOR "The Kalvane developers")
set(CPACK_PACKAGE_CONTACT "The Kalvane developers <dev@kalvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove auto comments from GNU gettext PO catalogues")
set(CPACK_PACKAGE_DESCRIPTION [=[
kalvane removes the extracted comments, source references and previous-text
lines from GNU gettext PO catalogues and writes each one back in place,
keeping the previous file as a backup.
.
The package also holds poparser, the C++ library the tool is built on, as a
static library with its header, a CMake package and a pkg-config file.]=])
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kalvane-${PROJECT_VERSION}-windows-x86_64)
  # The library built here links only with the same MinGW-w64 compiler; the archive is
  # for users of the tool.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};tool;/")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian keeps the licence as the package's copyright file, a changelog beside it and
  # its manual pages compressed; the script makes that layout in CPack's staging folder.
  set(KALVANE_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
  file(STRINGS ${KALVANE_DEBIAN_CHANGELOG} changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^kalvane \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog begins with \"${changelog_top}\", "
                        "not with an entry for version ${PROJECT_VERSION}")
  endif()
  set(CPACK_KALVANE_DEBIAN_CHANGELOG ${KALVANE_DEBIAN_CHANGELOG})
  set(CPACK_KALVANE_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_KALVANE_MANDIR ${CMAKE_INSTALL_MANDIR})
  set(CPACK_KALVANE_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
endif()

include(CPack)
