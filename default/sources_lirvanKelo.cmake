# The LirvanKelo stack: its calibration files (the hashed corrections CSV and
# the firing times by operating section).
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family/hashed_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/family/hashed_calibration.h
)
# Its monitor and fault-message tables.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanKelo_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanKelo_tables.h
)
# Its descriptor, node classes and frame store.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanKelo_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanKelo_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanKelo_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanKelo_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanKelo_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanKelo_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/family/fault_view.h
)
