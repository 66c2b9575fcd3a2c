# The Noxa model: packet layouts 2.1 and 2.2, the check, the one-mirror
# decoder, corrections and status types, and the decoder's half-angle tables.
target_sources(zelto PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include/zelto/noxa.h ${CMAKE_CURRENT_LIST_DIR}/src/noxa.cpp)
