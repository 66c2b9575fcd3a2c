# The stream side of the sensor-stack family (stream clip, stream loader and
# its receive thread) and the LirvanEvro stream classes.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family/net_clip.cpp ${CMAKE_CURRENT_LIST_DIR}/family/net_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/net_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/family/net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_net_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_lirvanEvro_pcap_net_loader.h
)
