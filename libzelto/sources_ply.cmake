# PLY point files: the reader of the point-cloud folder stack's frames.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/ply.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/ply.h
)
