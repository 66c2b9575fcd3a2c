# The LirvanIvra stack: its descriptor, node classes and calibration files.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanIvra_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanIvra_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanIvra_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanIvra_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanIvra_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanIvra_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanIvra_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanIvra_calibration.h
)
