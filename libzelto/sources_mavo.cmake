# The Mavo model: packet layouts of minors 3 to 7, the check, the mirror
# models, calibration and status types.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/mavo.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/mavo.h
  ${CMAKE_CURRENT_LIST_DIR}/include/zelto/impl/mavo_lanes.h
)
