# The point-cloud folder stack: PLY frames of a folder, its descriptor,
# node classes and the router that takes folders and .ply files.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pcd_traits.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcd_file_loader.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcd_producer.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcd_folder_router.h
  ${CMAKE_CURRENT_LIST_DIR}/default_pcd_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/default_pcd_parser.h
)
