# The LirvanHulo model: packet layouts of versions 4.5, 4.6 and 4.9, checks,
# decoders, binary corrections of minor versions 6 to 8 and the channel
# configuration, over the mirror-field machinery its line shares.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_hulo.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_hulo.h
  ${CMAKE_CURRENT_LIST_DIR}/include/zelto/impl/record_bytes.h
)
