# The Obel model: packet layout 8.1, the check, the decoder, corrections and
# status types (header only).
target_sources(zelto PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include/zelto/obel.h)
