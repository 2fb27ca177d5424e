# One folder, one library, each with its own include path.
#
#   kkt_library(<target> <folder> [PUBLIC <libs>...] [PRIVATE <libs>...])
#
# gives <target> (a library, an executable or a header-only INTERFACE
# library) the headers of <folder> under their names from the source root
# ("fs/fs_link.h"), and links it with <libs>. No folder sees the source
# root: a target finds only its own folder's headers and those of the
# libraries it links, so a header of a layer above is simply not there and
# including one fails to compile. PUBLIC is for the libraries a header of the
# folder includes (whoever links <target> needs their headers too), PRIVATE
# for those only its sources include.
#
# A firmware folder (one of KKT_LAYERS, bottom up, the order the folders are
# added in) may link only targets defined before it: the libraries of the
# layers below, the generated build settings and the system's. Linking a
# layer above (a kkt library not yet defined) stops the configuration.

# The include root of <folder>: <build>/include/<folder, / as _>/, holding
# <folder> as a link to the source folder, so the headers keep their names.
function(kkt_folder_include_dir folder out)
  string(REPLACE "/" "_" key "${folder}")
  set(dir "${CMAKE_BINARY_DIR}/include/${key}")
  set(link "${dir}/${folder}")
  set(to "${CMAKE_SOURCE_DIR}/${folder}")
  set(was "")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" was)
  endif()
  if(NOT was STREQUAL to)
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(REMOVE "${link}")
    file(CREATE_LINK "${to}" "${link}" SYMBOLIC)
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(kkt_library target folder)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kkt_library(${target}): unexpected ${L_UNPARSED_ARGUMENTS}")
  endif()
  list(FIND KKT_LAYERS "${folder}" layer)
  if(layer GREATER_EQUAL 0)
    foreach(lib IN LISTS L_PUBLIC L_PRIVATE)
      if(lib MATCHES "^kkt" AND NOT TARGET ${lib})
        message(FATAL_ERROR "${folder}/ links ${lib}, which is no library below it")
      endif()
    endforeach()
  endif()
  kkt_folder_include_dir("${folder}" dir)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    if(L_PRIVATE)
      message(FATAL_ERROR "kkt_library(${target}): a header-only library links nothing PRIVATE")
    endif()
    target_include_directories(${target} INTERFACE "$<BUILD_INTERFACE:${dir}>")
    target_link_libraries(${target} INTERFACE ${L_PUBLIC})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE "${dir}")
    target_link_libraries(${target} PRIVATE ${L_PUBLIC} ${L_PRIVATE})
  else()
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${dir}>")
    if(L_PUBLIC)
      target_link_libraries(${target} PUBLIC ${L_PUBLIC})
    endif()
    if(L_PRIVATE)
      target_link_libraries(${target} PRIVATE ${L_PRIVATE})
    endif()
  endif()
endfunction()
