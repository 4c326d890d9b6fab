# Headers are included by their path from the repository's root ("dmx/Intf.DMX.h"), but a target
# reaches a folder's headers only when it links one of that folder's libraries: each folder is
# offered through an include root of its own in the build tree, which holds nothing but a link to
# the folder. What a target does not link, it cannot include.

# The include root that offers FOLDER (a path below the repository's root), made on first use.
function(lumacue_folder_root folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  if(NOT EXISTS "${root}/${folder}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# Called at the end of a folder's CMakeLists: every target defined there offers the folder's
# headers to itself and to whatever links it.
function(lumacue_offer_headers)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  lumacue_folder_root("${folder}" root)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${root}")
    elseif(NOT type STREQUAL "UTILITY")
      target_include_directories(${target} PUBLIC "${root}")
    endif()
  endforeach()
endfunction()

# For the folders that only consume (tests, tools, benchmarks, fuzz targets): every target defined
# from here down may include FOLDER's headers.
function(lumacue_use_folder folder)
  lumacue_folder_root("${folder}" root)
  include_directories("${root}")
endfunction()
