# The LirvanEvro model: packet layout, decoder, calibration and status types.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_evro.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_evro.h
)
