# The library as an installed package: the public header, the static library, a CMake
# package (poparser::poparser, with a version file) and a pkg-config file. The platform
# layer's header stays in the source tree; its code is inside the static library.
#
# The library's files make the "dev" component; the tool, its catalogues and its manual
# the default one, so that an archive for users can leave the library out.
include(CMakePackageConfigHelpers)

add_library(poparser::poparser ALIAS poparser)

set(KALVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/poparser)

install(TARGETS poparser EXPORT poparserTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/poparser/include/poparser/PoParser.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/poparser COMPONENT dev)
install(EXPORT poparserTargets NAMESPACE poparser::
  DESTINATION ${KALVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/templates/poparserConfig.cmake.in
  ${PROJECT_BINARY_DIR}/poparserConfig.cmake
  INSTALL_DESTINATION ${KALVANE_CMAKE_PACKAGE_DIR})
# Until the first major release a minor one may change the interface.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/poparserConfigVersion.cmake
  COMPATIBILITY ${compatibility})
install(FILES ${PROJECT_BINARY_DIR}/poparserConfig.cmake ${PROJECT_BINARY_DIR}/poparserConfigVersion.cmake
  DESTINATION ${KALVANE_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The pkg-config file names the prefix that the files are installed under, which is
# known only when installing (cmake --install --prefix, or a package's own prefix): the
# rest is filled in now, the prefix by the installation.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(POPARSER_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(POPARSER_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(POPARSER_PREFIX "@POPARSER_PREFIX@")
set(POPARSER_VERSION ${PROJECT_VERSION})
set(pc_template ${PROJECT_BINARY_DIR}/pkgconfig/poparser.pc.in)
set(pc_file ${PROJECT_BINARY_DIR}/pkgconfig/poparser.pc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/poparser.pc.in ${pc_template} @ONLY)
install(CODE "
  set(POPARSER_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${pc_template}\" \"${pc_file}\" @ONLY)
  " COMPONENT dev)
install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The licence, and on Windows (which has no man program for the manual page) the manual
# as text, both at the top of the installation where a Windows user looks for them.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  find_program(GROFF groff REQUIRED)
  set(manual_page ${PROJECT_BINARY_DIR}/cli/kalvane.1)
  set(manual_text ${PROJECT_BINARY_DIR}/kalvane.txt)
  # Plain text: no escape sequences, no overstrike for bold or underline, no hyphenation.
  add_custom_command(OUTPUT ${manual_text}
    COMMAND sh -c "\"$1\" -man -Tutf8 -rHY=0 -P-cbou \"$2\" >\"$3\"" sh ${GROFF} ${manual_page} ${manual_text}
    DEPENDS ${manual_page}
    COMMENT "Rendering the manual page as text"
    VERBATIM)
  add_custom_target(kalvane_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
