# Every program executable is declared through lumacue_program(): it links the functions that the
# programs export by name and puts them into the executable's dynamic symbol table, where other
# programs (and our tests) find them. PATH_EXPORTS adds the application-data path functions, which
# the compact programs export and the console does not.
function(lumacue_program target)
  cmake_parse_arguments(P "PATH_EXPORTS" "" "" ${ARGN})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:lumacue_exports>)
  if(P_PATH_EXPORTS)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:lumacue_path_exports>)
  endif()
  target_link_libraries(${target} PRIVATE foundation)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()
