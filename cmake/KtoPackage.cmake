# Where everything goes on a Debian system, and the package CPack makes of it
# (scripts/package). The library and the program each find the capture
# driver file beside their own file, so each has a copy there; the program
# lives in its own folder (it holds CAP_NET_RAW as a file capability, which
# setcap cannot put on a link) and /usr/bin/ktoconfig links to it.
set(KTO_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/ktoconfig4)
set(KTO_DATA_DIR ${CMAKE_INSTALL_DATADIR}/ktoconfig4)
set(KTO_DRIVER_FILE ${PROJECT_SOURCE_DIR}/discovery/npf.sys)
# Installing (and so packaging) builds only what it installs: package_files,
# not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(package_files)
foreach(_kto_target KTOConfig4 ktoconfig ctrlsim man_pages cockpit_page)
  if(TARGET ${_kto_target})
    add_dependencies(package_files ${_kto_target})
  endif()
endforeach()

if(TARGET KTOConfig4)
  set_target_properties(KTOConfig4 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS KTOConfig4 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  # The managed client loads "libKTOConfig4.so" by that name.
  install(TARGETS KTOConfig4 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
  install(FILES ${KTO_DRIVER_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

if(TARGET ktoconfig)
  install(TARGETS ktoconfig RUNTIME DESTINATION ${KTO_PROGRAM_DIR})
  install(FILES ${KTO_DRIVER_FILE} DESTINATION ${KTO_PROGRAM_DIR})
  file(RELATIVE_PATH _kto_link_target /${CMAKE_INSTALL_BINDIR} /${KTO_PROGRAM_DIR}/ktoconfig)
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${_kto_link_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ktoconfig\" SYMBOLIC)")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/ktoconfig/ktoconfig.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ktoconfig)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/ktoconfig/examples/ DESTINATION ${KTO_DATA_DIR}/examples)
endif()

if(TARGET ctrlsim)
  install(TARGETS ctrlsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/ctrlsim/profiles/ DESTINATION ${KTO_DATA_DIR}/profiles
          FILES_MATCHING PATTERN "*.json")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/ctrlsim/README.md DESTINATION ${KTO_DATA_DIR}/profiles)
endif()

if(EXISTS ${PROJECT_SOURCE_DIR}/bestpractices/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bestpractices/examples/ DESTINATION ${KTO_DATA_DIR}/bestpractices
          FILES_MATCHING PATTERN "*.xml")
endif()
# The best-practice commands' default document: the example, a conffile
# (packaging/conffiles) the administrator edits and an upgrade keeps.
if(EXISTS ${PROJECT_SOURCE_DIR}/bestpractices/examples/linux-iscsi-host.xml)
  install(FILES ${PROJECT_SOURCE_DIR}/bestpractices/examples/linux-iscsi-host.xml
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ktoconfig4 RENAME bestpractices.xml)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ktoconfig4)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktoconfig4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "KTOConfig4 developers <ktoconfig4@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up library, command line and simulator for storage arrays")
set(CPACK_PACKAGE_DESCRIPTION "libKTOConfig4 brings factory-fresh storage controllers into service over a \
layer-2 setup protocol and prepares the host for them. ktoconfig is its command line for administrators \
(it holds CAP_NET_RAW, not root); ctrlsim simulates controllers in a network namespace for training and tests. \
Released under the Apache License 2.0.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, iproute2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mono-runtime, open-iscsi")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm
  ${PROJECT_SOURCE_DIR}/packaging/triggers
  ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# The web console page is a package of its own (ktoconfig4-cockpit, made by
# scripts/package): this one holds every other component.
get_cmake_property(_kto_components COMPONENTS)
list(REMOVE_ITEM _kto_components cockpit)
set(CPACK_INSTALL_CMAKE_PROJECTS)
foreach(_kto_component IN LISTS _kto_components)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${PROJECT_BINARY_DIR} ${PROJECT_NAME} ${_kto_component} /)
endforeach()
include(CPack)
