# The LirvanKelo model: packet layouts of minors 3 to 6, checks, decoders,
# calibration and status types.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_kelo.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_kelo.h
  ${CMAKE_CURRENT_LIST_DIR}/include/zelto/impl/lirvan_kelo_lanes.h
)
