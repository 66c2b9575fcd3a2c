# The LirvanEvro model: calibration types, the shared angle tables.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/angle_table.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/angle_table.h
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_evro.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_evro.h
)
# The packet helpers use the core's header-only time types.
target_include_directories(zelto PUBLIC ${CMAKE_SOURCE_DIR})
