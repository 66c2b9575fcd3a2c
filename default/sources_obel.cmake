# The Obel model: its corrections file.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/obel_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/obel_calibration.h
)
