# The LirvanGavo model: the ten packet forms, their checks and decoders, the
# binary corrections of minors 6 to 9 and the channel configuration, over
# the mirror-field machinery of its line.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_gavo.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_gavo.h
)
