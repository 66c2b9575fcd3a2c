# The Obel stack: its descriptor, node classes and corrections file.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/obel_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_obel_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_obel_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_obel_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_obel_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_obel_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/obel_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/obel_calibration.h
)
