# The LirvanBelk stack: its descriptor, node classes.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanBelk_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanBelk_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanBelk_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanBelk_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanBelk_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanBelk_pcap_parser.h
)
