# The Mavo stack: its calibration files.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mavo_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/mavo_calibration.h
)
