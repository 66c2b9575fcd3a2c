# The LirvanLunt model: the 4.7 layout, its check, the binary corrections of
# versions 1 to 3, the two sides' firing times and the decoder, over the
# mirror-field machinery its line shares.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_lunt.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_lunt.h
)
