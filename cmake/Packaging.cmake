# Installation into the suite's module folder and the Debian package of the two modules.
# Only the production library, Tessro and orvo-rtdctl are installed: never a stand-in or a test
# variant.

install(TARGETS OrvoRTD LIBRARY DESTINATION ${ORVO_MODULES_FOLDER})

# The programs beside it; Tessro where it could be linked (see cryptoproxy/).
set(ORVO_PROGRAMS orvo-rtdctl)
if(TARGET Tessro)
  list(APPEND ORVO_PROGRAMS Tessro)
endif()
install(TARGETS ${ORVO_PROGRAMS} RUNTIME DESTINATION ${ORVO_MODULES_FOLDER})

# What makes each program easy to reach: a link in /usr/bin, its manual page, its bash
# completion. In the package always; from a source build with
# `cmake --install build --component system`.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/system)
set(ORVO_MAN_PAGES "")
foreach(program IN LISTS ORVO_PROGRAMS)
  set(page "${PROJECT_SOURCE_DIR}/man/${program}.1")
  set(compressed "${PROJECT_BINARY_DIR}/system/${program}.1.gz")
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND gzip -9nc ${page} > ${compressed}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND ORVO_MAN_PAGES ${compressed})
  # The link names the program where this installation puts it: the prefix is the one given
  # to `cmake --install --prefix`, or the package's.
  string(CONFIGURE [[
    set(link "$ENV{DESTDIR}/usr/bin/@program@")
    message(STATUS "Installing: ${link}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/usr/bin")
    file(CREATE_LINK "${CMAKE_INSTALL_PREFIX}/@ORVO_MODULES_FOLDER@/@program@" "${link}" SYMBOLIC)
  ]] link_code @ONLY)
  install(CODE "${link_code}" COMPONENT system EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}
          DESTINATION /usr/share/bash-completion/completions COMPONENT system EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(orvo_man_pages ALL DEPENDS ${ORVO_MAN_PAGES})
install(FILES ${ORVO_MAN_PAGES} DESTINATION /usr/share/man/man1 COMPONENT system
        EXCLUDE_FROM_ALL)

# What an editor host is built with: the header, a CMake package config (find_package(OrvoRTD)
# gives OrvoRTD::OrvoRTD) and a pkg-config file, where Debian's libraries put theirs. In the
# package always; from a source build with `cmake --install build --component development`.
set(ORVO_DEVELOPMENT_PREFIX /usr)
set(ORVO_DEVELOPMENT_LIB_DIR lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(APPEND ORVO_DEVELOPMENT_LIB_DIR "/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(ORVO_CONFIG_DIR ${ORVO_DEVELOPMENT_LIB_DIR}/cmake/OrvoRTD)
file(RELATIVE_PATH ORVO_CONFIG_TO_PREFIX /${ORVO_CONFIG_DIR} /)
set(ORVO_MODULE_PATH "${CMAKE_INSTALL_PREFIX}/${ORVO_MODULES_FOLDER}/libOrvoRTD.so")
configure_file(cmake/package/OrvoRTDConfig.cmake.in
               ${PROJECT_BINARY_DIR}/development/OrvoRTDConfig.cmake @ONLY)
configure_file(cmake/package/orvo-rtd.pc.in ${PROJECT_BINARY_DIR}/development/orvo-rtd.pc @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/development/OrvoRTDConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_SOURCE_DIR}/include/orvo/rtd_module.h
        DESTINATION ${ORVO_DEVELOPMENT_PREFIX}/include/orvo COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/development/OrvoRTDConfig.cmake
              ${PROJECT_BINARY_DIR}/development/OrvoRTDConfigVersion.cmake
        DESTINATION ${ORVO_DEVELOPMENT_PREFIX}/${ORVO_CONFIG_DIR} COMPONENT development
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/development/orvo-rtd.pc
        DESTINATION ${ORVO_DEVELOPMENT_PREFIX}/${ORVO_DEVELOPMENT_LIB_DIR}/pkgconfig
        COMPONENT development EXCLUDE_FROM_ALL)

# The Debian package is made from this project's own build, never as part of another one's.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(ORVO_PACKAGE_NAME "orvo-editor-modules")
set(ORVO_PACKAGE_DOC_DIR "/usr/share/doc/${ORVO_PACKAGE_NAME}")

# Debian's documentation files: copyright, and the changelog compressed as lintian expects.
set(ORVO_CHANGELOG_GZ "${PROJECT_BINARY_DIR}/package/changelog.Debian.gz")
add_custom_command(
  OUTPUT ${ORVO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian > ${ORVO_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian
  VERBATIM)
add_custom_target(orvo_package_docs ALL DEPENDS ${ORVO_CHANGELOG_GZ})

# The package's own files sit outside the install prefix; a plain `cmake --install` leaves
# them out, the package always has them.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${ORVO_CHANGELOG_GZ}
        DESTINATION ${ORVO_PACKAGE_DOC_DIR} COMPONENT package_docs EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME ${ORVO_PACKAGE_NAME}
        COMPONENT package_docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvo Modules Team <modules@orvo-office.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ORVO_SUITE_DIR}")
set(CPACK_INSTALL_PREFIX "${ORVO_SUITE_DIR}")
set(CPACK_STRIP_FILES ON)
# One package of the binaries and of the documentation files, staged with DESTDIR so that
# the absolute documentation folders land inside it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};package_docs;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};system;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};development;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "RTD plug-in with its control tool, and crypto command-line proxy")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "libOrvoRTD is a plug-in the suite's editor loads at run time: it answers JSON
requests for its version and settings, and starts, queries and stops the
suite's RTD server, keeping its settings in the user's home folder and a
rolling log in the editor's working folder.

Tessro exposes the suite's crypto library to a shell: one sub-command per run
signs, co-signs or verifies a file, lists or finds certificates, or sends a
JSON request, and prints one report on standard output.

orvo-rtdctl shows, starts and stops the RTD server through the installed
module, as the editor does, and checks the module's settings file.")
# bash-completion is what loads the completion files when a program's name is typed; without
# it a user sources them by hand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
# Dependencies come from the binaries' shared libraries. The crypto library is the suite's
# own and comes with it, so it is looked up among our build's libraries and not depended on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/standins/lib")

include(CPack)
