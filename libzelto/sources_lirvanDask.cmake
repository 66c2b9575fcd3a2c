# The LirvanDask model: packet layouts of every generation, checks, decoders,
# calibration and status types.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_dask.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_dask.h
)
