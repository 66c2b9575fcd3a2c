# The LirvanIvra stack: its calibration files.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanIvra_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanIvra_calibration.h
)
