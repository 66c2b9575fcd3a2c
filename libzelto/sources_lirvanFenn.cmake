# The LirvanFenn model: packet layouts of versions 4.1 and 4.3, fault
# messages, checks, decoders, binary corrections and status types, over the
# mirror-field machinery its line shares.
target_sources(zelto PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/lirvan_fenn.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_fenn.h
  ${CMAKE_CURRENT_LIST_DIR}/include/zelto/mirror_scan.h ${CMAKE_CURRENT_LIST_DIR}/include/zelto/mirror_member.h
  ${CMAKE_CURRENT_LIST_DIR}/include/zelto/lirvan_fenn_monitor.h
  ${CMAKE_CURRENT_LIST_DIR}/src/mirror_monitor.cpp ${CMAKE_CURRENT_LIST_DIR}/include/zelto/mirror_monitor.h
)
