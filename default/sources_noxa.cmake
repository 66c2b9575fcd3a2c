# The Noxa stack: its descriptor, node classes and corrections file.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/noxa_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_noxa_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_noxa_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_noxa_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_noxa_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_noxa_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/noxa_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/noxa_calibration.h
)
