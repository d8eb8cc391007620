# Manual pages from scdoc sources, built into ${PROJECT_BINARY_DIR}/man and
# installed with the programs.
find_program(KTO_SCDOC scdoc)
if(NOT KTO_SCDOC)
  message(STATUS "scdoc not found: manual pages are not built (scripts/install-deps installs it)")
endif()
add_custom_target(man_pages ALL)

# kto_man_page(<source.N.scd> [SCHEMAS <folder>]) — builds <source>.N and
# installs it in section N. With SCHEMAS the page's line @JSON_SCHEMAS@ is
# replaced by the reference rendered from the folder's JSON schemas
# (<folder>/manual.py), so the page says what the schemas say.
function(kto_man_page source)
  cmake_parse_arguments(ARG "" "SCHEMAS" "" ${ARGN})
  if(NOT KTO_SCDOC)
    return()
  endif()
  get_filename_component(_name ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" _page ${_name})
  string(REGEX MATCH "[0-9]$" _section ${_page})
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  set(_out ${PROJECT_BINARY_DIR}/man/${_page})
  set(_depends ${_in})
  if(ARG_SCHEMAS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(_schemas ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCHEMAS})
    file(GLOB _schema_files CONFIGURE_DEPENDS ${_schemas}/*.schema.json)
    set(_rendered ${PROJECT_BINARY_DIR}/man/${_name})
    add_custom_command(OUTPUT ${_rendered}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" \"$2\" \"$3\" \"$4\" > \"$5.new\" && mv \"$5.new\" \"$5\"" render
        ${Python3_EXECUTABLE} ${_schemas}/manual.py ${_in} ${_schemas} ${_rendered}
      DEPENDS ${_in} ${_schemas}/manual.py ${_schema_files}
      COMMENT "Manual page ${_name} with the JSON schemas"
      VERBATIM)
    set(_in ${_rendered})
    set(_depends ${_rendered})
  endif()
  add_custom_command(OUTPUT ${_out} ${_out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$1\" < \"$2\" > \"$3\" && gzip -9nc \"$3\" > \"$3.gz\"" scdoc ${KTO_SCDOC} ${_in} ${_out}
    DEPENDS ${_depends}
    COMMENT "Manual page ${_page}"
    VERBATIM)
  add_custom_target(man_${_page} DEPENDS ${_out} ${_out}.gz)
  add_dependencies(man_pages man_${_page})
  install(FILES ${_out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endfunction()
