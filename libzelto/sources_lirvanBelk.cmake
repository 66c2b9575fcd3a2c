# The LirvanBelk and LirvanArno models: packet layouts, checks and decoders.
target_sources(zelto PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_belk.h)
