# The LirvanEvro point table, monitor view, calibration files and PCD export.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_calibration.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_tables.h
  ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_pcd.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanEvro_pcd.h
)
