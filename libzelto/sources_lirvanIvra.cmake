# The LirvanIvra model: packet layouts of 7.1 to 7.4, checks, decoders,
# the per-pixel calibration and status types.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_ivra.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_ivra.h
)
