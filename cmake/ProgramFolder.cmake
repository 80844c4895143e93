# The program folder as the host's installation has it: the four programs,
# the helper programs and the tag library they load from their own folder,
# the print templates, the language folder and the plug-in folder, all in
# one place. Cratebook starts Clipsmith from there, and a first run copies
# the templates from there into a new data folder. `cmake --install`
# installs the same folder under the prefix.
set(SUITE_PROGRAM_FOLDER "${CMAKE_BINARY_DIR}/bin")
set(SUITE_INSTALL_PROGRAM_DIR "bin" CACHE STRING "The program folder under the install prefix")

# Builds target into the program folder and installs it there.
function(suite_program_folder_target target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${SUITE_PROGRAM_FOLDER}"
    LIBRARY_OUTPUT_DIRECTORY "${SUITE_PROGRAM_FOLDER}")
  install(TARGETS ${target}
    RUNTIME DESTINATION "${SUITE_INSTALL_PROGRAM_DIR}"
    LIBRARY DESTINATION "${SUITE_INSTALL_PROGRAM_DIR}")
endfunction()

# The folders beside the programs; every program depends on them. Copying
# costs no compile.
set(SUITE_PROGRAM_SUBFOLDERS Lang/En Plugins)
set(folder_commands)
foreach(sub IN LISTS SUITE_PROGRAM_SUBFOLDERS)
  list(APPEND folder_commands COMMAND ${CMAKE_COMMAND} -E make_directory "${SUITE_PROGRAM_FOLDER}/${sub}")
  install(DIRECTORY DESTINATION "${SUITE_INSTALL_PROGRAM_DIR}/${sub}")
endforeach()
add_custom_target(program_folder_files
  ${folder_commands}
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/cratebook/Templates"
          "${SUITE_PROGRAM_FOLDER}/Templates"
  COMMENT "Program folder ${SUITE_PROGRAM_FOLDER}"
  VERBATIM)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/cratebook/Templates" DESTINATION "${SUITE_INSTALL_PROGRAM_DIR}")
