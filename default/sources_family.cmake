# The sensor-stack family: the role bases every model's stack builds on, the
# auto-detecting capture loader and the routing to the stacks.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family/packet_record.h
  ${CMAKE_CURRENT_LIST_DIR}/family/pcap_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/file_clip.cpp ${CMAKE_CURRENT_LIST_DIR}/family/file_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/file_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/family/file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/family/track.cpp ${CMAKE_CURRENT_LIST_DIR}/family/track.h
  ${CMAKE_CURRENT_LIST_DIR}/family/producer.cpp ${CMAKE_CURRENT_LIST_DIR}/family/producer.h
  ${CMAKE_CURRENT_LIST_DIR}/family/parser.cpp ${CMAKE_CURRENT_LIST_DIR}/family/parser.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_render_buffer.cpp ${CMAKE_CURRENT_LIST_DIR}/family/frame_render_buffer.h
  ${CMAKE_CURRENT_LIST_DIR}/data_paths.cpp ${CMAKE_CURRENT_LIST_DIR}/data_paths.h
  ${CMAKE_CURRENT_LIST_DIR}/routing.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcap_file_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/default_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcap_net_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/default_pcap_net_loader.h
)

# The LirvanEvro stack.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_file_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_producer.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_parser.h
)
