# The LirvanEvro stack: its descriptor, node classes and tables.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_tables.h
)
