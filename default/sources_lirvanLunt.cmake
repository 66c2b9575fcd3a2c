# The LirvanLunt stack: its descriptor, node classes, frame model
# and views, on the mirror-field members of the family.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanLunt_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanLunt_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanLunt_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanLunt_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanLunt_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanLunt_pcap_parser.h
)
