# The LirvanFenn stack: its descriptor, node classes, corrections and views,
# on the mirror-field members of the family.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanFenn_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanFenn_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanFenn_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanFenn_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanFenn_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanFenn_pcap_parser.h
)
