# Debian packages (CPack, DEB generator), one per install component:
#   zerinhub      the runtime component, what a hub installs: programs,
#                 units, bus policy, tmpfiles.d entries (later the SDR
#                 module and the status page);
#   zerinhub-dev  the development component: the virtual hub and the
#                 register-access stand-in, never installed on a hub.
# `make package` builds both for amd64 and arm64. The architecture is the
# build's (the cross build gives arm64). Files land under the configured
# prefix, which the units name: packages are built with
# -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zerinhub)
set(CPACK_PACKAGE_VENDOR VTRL)
set(CPACK_PACKAGE_CONTACT "VTRL Zerin hub software team")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packages of this build install under ${CMAKE_INSTALL_PREFIX} (make package uses /usr)")
endif()

# Every build of a new commit gets a newer version, so that a hub upgrades:
# 3.0+N.gHASH, N the number of commits.
set(hub_pkg_version ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE hub_commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE hub_rc)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE hub_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(hub_rc EQUAL 0 AND hub_commits AND hub_head)
    string(APPEND hub_pkg_version "+${hub_commits}.g${hub_head}")
  endif()
endif()
set(CPACK_PACKAGE_VERSION ${hub_pkg_version})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

# Depends from the libraries the binaries link (dpkg-shlibdeps). The
# register-access library is the platform's, in no Debian package: it is
# looked up in this build so that the search does not fail, and brings no
# dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zerinhub)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
# The first line of a description is the package's summary.
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Zerin radio distribution hub: programs and services
The hub's programs (fabricmon, cpldwatchd, idflash, ...), their systemd
units, D-Bus policy and tmpfiles.d entries. The register-access library
libreg_access.so.1 comes with the hub's platform.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zerinhub-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Zerin radio distribution hub: virtual hub, never for a hub
The virtual hub (libzerinsim.so, hubsim) that the programs run against
when ZERIN_SIM is set, and a stand-in for the platform's
libreg_access.so.1. Installed on a hub it would replace the platform's
library.")

# The runtime package's maintainer scripts: the status page's directory at
# once, units reloaded and running services restarted on upgrade.
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/${script}.in ${CMAKE_BINARY_DIR}/deb/${script} @ONLY)
  file(CHMOD ${CMAKE_BINARY_DIR}/deb/${script} FILE_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/${script})
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
