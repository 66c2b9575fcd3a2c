# Shared machinery of the plug-in: SHA-256 helper, echo, filter and table
# models, point storage types.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/default_export.h
  ${CMAKE_CURRENT_LIST_DIR}/sha256_use.cpp ${CMAKE_CURRENT_LIST_DIR}/sha256_use.h
  ${CMAKE_CURRENT_LIST_DIR}/echo_model.cpp ${CMAKE_CURRENT_LIST_DIR}/echo_model.h
  ${CMAKE_CURRENT_LIST_DIR}/filter_model.cpp ${CMAKE_CURRENT_LIST_DIR}/filter_model.h
  ${CMAKE_CURRENT_LIST_DIR}/specific_table_model.cpp ${CMAKE_CURRENT_LIST_DIR}/specific_table_model.h
  ${CMAKE_CURRENT_LIST_DIR}/point_array.h
)
