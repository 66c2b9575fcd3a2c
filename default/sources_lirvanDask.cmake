# The LirvanDask stack: its descriptor, node classes, calibration files and
# status views.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanDask_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanDask_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanDask_pcap_net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanDask_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanDask_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanDask_pcap_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanDask_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanDask_calibration.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanDask_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanDask_tables.h
  ${CMAKE_CURRENT_LIST_DIR}/family/dual_mode_net_clip.h
)
