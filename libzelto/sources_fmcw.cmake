# The FMCW line: packet layouts 5.1 and 5.2, their decoders and records.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/fmcw.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/fmcw.h
)
