# hub_add_program(NAME
#                 CORE source...          the program's logic, built as NAME_core
#                 [LIBS library...]       what the core needs (tests get it too)
#                 [UNITS file.service.in...]  systemd units, @VARS@ filled in
#                 [BUS_POLICY file.conf]  D-Bus system-bus policy
#                 [COMPONENT runtime|development])
#
# Every program has the same shape: a core static library that tests link
# and call, and main.cpp in the program's folder, a few lines that parse the
# options, run the core and return its status. The program, its units and
# its bus policy are installed together, in the runtime component unless
# said otherwise.
function(hub_add_program name)
  cmake_parse_arguments(P "" "COMPONENT;BUS_POLICY" "CORE;LIBS;UNITS" ${ARGN})
  if(NOT P_COMPONENT)
    set(P_COMPONENT runtime)
  endif()

  add_library(${name}_core STATIC ${P_CORE})
  target_link_libraries(${name}_core PUBLIC ${P_LIBS})

  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})

  foreach(unit IN LISTS P_UNITS)
    string(REGEX REPLACE "\\.in$" "" out ${unit})
    configure_file(${unit} ${CMAKE_CURRENT_BINARY_DIR}/${out} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${out}
            DESTINATION ${HUB_SYSTEMD_UNITDIR} COMPONENT ${P_COMPONENT})
  endforeach()
  if(P_BUS_POLICY)
    install(FILES ${P_BUS_POLICY}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d COMPONENT ${P_COMPONENT})
  endif()
endfunction()
