# The sensor-stack family: the role bases and cores every model's stack
# builds on, the calibration-file and PCD plumbing, the auto-detecting
# capture and stream loaders, the routing to the stacks and the stack list.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family/threads.h
  ${CMAKE_CURRENT_LIST_DIR}/family/model_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/family/pcap_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/stray_time.h
  ${CMAKE_CURRENT_LIST_DIR}/family/file_clip.cpp ${CMAKE_CURRENT_LIST_DIR}/family/file_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/file_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/family/file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_folder.cpp ${CMAKE_CURRENT_LIST_DIR}/family/frame_folder.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_folder_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_input.h ${CMAKE_CURRENT_LIST_DIR}/family/point_store.h
  ${CMAKE_CURRENT_LIST_DIR}/family/net_clip.cpp ${CMAKE_CURRENT_LIST_DIR}/family/net_clip.h
  ${CMAKE_CURRENT_LIST_DIR}/family/net_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/family/net_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/family/track.cpp ${CMAKE_CURRENT_LIST_DIR}/family/track.h
  ${CMAKE_CURRENT_LIST_DIR}/family/producer.cpp ${CMAKE_CURRENT_LIST_DIR}/family/producer.h
  ${CMAKE_CURRENT_LIST_DIR}/family/parser.cpp ${CMAKE_CURRENT_LIST_DIR}/family/parser.h
  ${CMAKE_CURRENT_LIST_DIR}/family/parser_core.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_render_buffer.cpp ${CMAKE_CURRENT_LIST_DIR}/family/frame_render_buffer.h
  ${CMAKE_CURRENT_LIST_DIR}/family/frame_render_buffer_core.h
  ${CMAKE_CURRENT_LIST_DIR}/family/calibrated_frame_render_buffer.cpp ${CMAKE_CURRENT_LIST_DIR}/family/calibrated_frame_render_buffer.h
  ${CMAKE_CURRENT_LIST_DIR}/family/calibration_role.cpp ${CMAKE_CURRENT_LIST_DIR}/family/calibration_role.h
  ${CMAKE_CURRENT_LIST_DIR}/family/point_columns.h
  ${CMAKE_CURRENT_LIST_DIR}/family/monitor_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/family/channel_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/family/channel_calibration.h
  ${CMAKE_CURRENT_LIST_DIR}/family/lirvan_head.h
  ${CMAKE_CURRENT_LIST_DIR}/family/mirror_field.cpp ${CMAKE_CURRENT_LIST_DIR}/family/mirror_field.h
  ${CMAKE_CURRENT_LIST_DIR}/family/mirror_corrections.h ${CMAKE_CURRENT_LIST_DIR}/family/mirror_head.h
  ${CMAKE_CURRENT_LIST_DIR}/family/mirror_filters.cpp ${CMAKE_CURRENT_LIST_DIR}/family/mirror_filters.h
  ${CMAKE_CURRENT_LIST_DIR}/family/calibration_file.cpp ${CMAKE_CURRENT_LIST_DIR}/family/calibration_file.h
  ${CMAKE_CURRENT_LIST_DIR}/family/pcd.cpp ${CMAKE_CURRENT_LIST_DIR}/family/pcd.h
  ${CMAKE_CURRENT_LIST_DIR}/family/coordinate_transform.cpp ${CMAKE_CURRENT_LIST_DIR}/family/coordinate_transform.h
  ${CMAKE_CURRENT_LIST_DIR}/family/coordinate_transform_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/family/fault_transform.h ${CMAKE_CURRENT_LIST_DIR}/family/fault_view.h
  ${CMAKE_CURRENT_LIST_DIR}/family/stack_list.h
  ${CMAKE_CURRENT_LIST_DIR}/family/detecting_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/family/sequence_log.cpp ${CMAKE_CURRENT_LIST_DIR}/family/sequence_log.h
  ${CMAKE_CURRENT_LIST_DIR}/data_paths.cpp ${CMAKE_CURRENT_LIST_DIR}/data_paths.h
  ${CMAKE_CURRENT_LIST_DIR}/routing.h
  ${CMAKE_CURRENT_LIST_DIR}/default_stacks.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcap_file_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/default_pcap_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcap_net_loader.cpp ${CMAKE_CURRENT_LIST_DIR}/default_pcap_net_loader.h
  # In the unit of the two auto-detecting loaders: the three need every
  # stack, and parse them once together.
  ${CMAKE_CURRENT_LIST_DIR}/default_registration.cpp
)
