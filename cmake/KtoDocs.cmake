# Manual pages from scdoc sources, built into ${PROJECT_BINARY_DIR}/man and
# installed with the programs.
find_program(KTO_SCDOC scdoc)
if(NOT KTO_SCDOC)
  message(STATUS "scdoc not found: manual pages are not built (scripts/install-deps installs it)")
endif()
add_custom_target(man_pages ALL)

# kto_man_page(<source.N.scd>) — builds <source>.N and installs it in section N.
function(kto_man_page source)
  if(NOT KTO_SCDOC)
    return()
  endif()
  get_filename_component(_name ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" _page ${_name})
  string(REGEX MATCH "[0-9]$" _section ${_page})
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  set(_out ${PROJECT_BINARY_DIR}/man/${_page})
  add_custom_command(OUTPUT ${_out} ${_out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$1\" < \"$2\" > \"$3\" && gzip -9nc \"$3\" > \"$3.gz\"" scdoc ${KTO_SCDOC} ${_in} ${_out}
    DEPENDS ${_in}
    COMMENT "Manual page ${_page}"
    VERBATIM)
  add_custom_target(man_${_page} DEPENDS ${_out} ${_out}.gz)
  add_dependencies(man_pages man_${_page})
  install(FILES ${_out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endfunction()
