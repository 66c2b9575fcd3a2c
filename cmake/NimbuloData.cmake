# Copies the data folders (qml/, json/, fonts/, icons/) beside bin/ in the
# build tree and installs them beside bin/ under the prefix.
set(NIMBULO_DATA_DIRS qml json fonts icons)

set(_nimbulo_data_outputs)
foreach(dir ${NIMBULO_DATA_DIRS})
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${dir}
    ${CMAKE_SOURCE_DIR}/${dir}/*)
  foreach(f ${_files})
    set(_src ${CMAKE_SOURCE_DIR}/${dir}/${f})
    set(_dst ${CMAKE_BINARY_DIR}/${dir}/${f})
    add_custom_command(OUTPUT ${_dst}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_src} ${_dst}
      DEPENDS ${_src} VERBATIM)
    list(APPEND _nimbulo_data_outputs ${_dst})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${dir})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${dir})
endforeach()
add_custom_target(nimbulo_data ALL DEPENDS ${_nimbulo_data_outputs})
