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
# -dev package always; from a source build with `cmake --install build --component development`.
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
# The package's version is the interface's: find_package(OrvoRTD 1.0) takes any 1.x from 1.0
# on, as the versioning policy in docs/host.md allows.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/development/OrvoRTDConfigVersion.cmake
                                 VERSION ${ORVO_RTD_INTERFACE_VERSION}
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_SOURCE_DIR}/include/orvo/rtd_module.h
              ${PROJECT_BINARY_DIR}/sdk/orvo/rtd_interface_version.h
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
# The SDK's package, as Debian ships one: what a host is built with, its contract and examples.
set(ORVO_DEV_PACKAGE_NAME "${ORVO_PACKAGE_NAME}-dev")
set(ORVO_DEV_PACKAGE_DOC_DIR "/usr/share/doc/${ORVO_DEV_PACKAGE_NAME}")
# The Debian revision is the changelog's first entry's, its one home: "(0.0.1-2)" gives 2.
set(ORVO_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVO_DEBIAN_CHANGELOG})
file(STRINGS ${ORVO_DEBIAN_CHANGELOG} ORVO_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT ORVO_CHANGELOG_HEAD MATCHES "^${ORVO_PACKAGE_NAME} \\(${PROJECT_VERSION}-([0-9]+)\\)")
  message(FATAL_ERROR "${ORVO_DEBIAN_CHANGELOG} does not begin with ${PROJECT_VERSION}-<revision>")
endif()
set(ORVO_PACKAGE_RELEASE ${CMAKE_MATCH_1})

# Debian's documentation files: copyright, and the changelog compressed as lintian expects.
set(ORVO_CHANGELOG_GZ "${PROJECT_BINARY_DIR}/package/changelog.Debian.gz")
add_custom_command(
  OUTPUT ${ORVO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
  COMMAND gzip -9nc ${ORVO_DEBIAN_CHANGELOG} > ${ORVO_CHANGELOG_GZ}
  DEPENDS ${ORVO_DEBIAN_CHANGELOG}
  VERBATIM)
add_custom_target(orvo_package_docs ALL DEPENDS ${ORVO_CHANGELOG_GZ})

# The package's own files sit outside the install prefix; a plain `cmake --install` leaves
# them out, the package always has them.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${ORVO_CHANGELOG_GZ}
        DESTINATION ${ORVO_PACKAGE_DOC_DIR} COMPONENT package_docs EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME ${ORVO_PACKAGE_NAME}
        COMPONENT package_docs EXCLUDE_FROM_ALL)
# The SDK's documents: the contract, the protocol's reference and the example hosts' sources.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${ORVO_CHANGELOG_GZ}
              ${PROJECT_SOURCE_DIR}/docs/host.md
        DESTINATION ${ORVO_DEV_PACKAGE_DOC_DIR} COMPONENT development_docs EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/protocol
        DESTINATION ${ORVO_DEV_PACKAGE_DOC_DIR} COMPONENT development_docs EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples
        DESTINATION ${ORVO_DEV_PACKAGE_DOC_DIR} COMPONENT development_docs EXCLUDE_FROM_ALL
        PATTERN monitoring EXCLUDE)
# The administrator's example, a monitoring check on the fleet view, is the main package's.
install(FILES ${PROJECT_SOURCE_DIR}/examples/monitoring/check_orvo_rtd
        DESTINATION ${ORVO_PACKAGE_DOC_DIR}/examples COMPONENT package_docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvo Modules Team <modules@orvo-office.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ORVO_SUITE_DIR}")
set(CPACK_INSTALL_PREFIX "${ORVO_SUITE_DIR}")
set(CPACK_STRIP_FILES ON)
# Each package's description starts with its own summary line; CPack puts the summary before
# it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# Two packages, one a group of components: the binaries with what makes them easy to reach,
# and the SDK. Staged with DESTDIR so that the absolute folders under /usr land inside them.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/drop_empty_folders.cmake)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL Unspecified package_docs system development development_docs)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP main)
set(CPACK_COMPONENT_PACKAGE_DOCS_GROUP main)
set(CPACK_COMPONENT_SYSTEM_GROUP main)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
set(CPACK_COMPONENT_DEVELOPMENT_DOCS_GROUP dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_MAIN_DESCRIPTION
    "RTD plug-in with its control tool, and crypto command-line proxy
libOrvoRTD is a plug-in the suite's editor loads at run time: it answers JSON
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
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "bash-completion")
# Dependencies come from the binaries' shared libraries. The crypto library is the suite's
# own and comes with it, so it is looked up among our build's libraries and not depended on.
set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/standins/lib")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ORVO_DEV_PACKAGE_NAME})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "development files for hosting the suite's RTD plug-in
What an editor host of libOrvoRTD is built with: the header
<orvo/rtd_module.h> with its interface version, a CMake package
(find_package(OrvoRTD)) and a pkg-config file (orvo-rtd). The host loads the
module at run time and links nothing of it.

The documentation folder holds the host contract (host.md), the protocol's
error catalogue and JSON Schemas (protocol/) and the sources of two example
hosts, one with dlopen and one with Qt (examples/).")
# The header names the module's types and includes Boost's shared_ptr; the module a host
# loads is the one of the same build.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${ORVO_PACKAGE_NAME} (= ${PROJECT_VERSION}-${ORVO_PACKAGE_RELEASE}), libboost-dev")
# The header and the CMake and pkg-config files were the main package's until 0.0.1-2.
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${ORVO_PACKAGE_NAME} (<< 0.0.1-2)")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${ORVO_PACKAGE_NAME} (<< 0.0.1-2)")

include(CPack)
