# The LirvanSuvo stack: its descriptor, node classes and monitor tables.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanSuvo_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanSuvo_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanSuvo_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanSuvo_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanSuvo_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanSuvo_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanSuvo_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanSuvo_tables.h
)
