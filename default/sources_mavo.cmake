# The Mavo stack: its descriptor, node classes and calibration files.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mavo_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_mavo_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_mavo_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_mavo_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_mavo_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_mavo_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/mavo_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/mavo_calibration.h
)
