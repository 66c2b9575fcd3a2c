# The FMCW stack: its descriptor, node classes and render buffer.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fmcw_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/fmcw_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/fmcw_calibration.h
  ${CMAKE_CURRENT_LIST_DIR}/default_fmcw_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_fmcw_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_fmcw_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_fmcw_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_fmcw_pcap_parser.h
)
