# The LirvanSuvo model: packet layouts, checks and decoder.
target_sources(zelto PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_suvo.h)
