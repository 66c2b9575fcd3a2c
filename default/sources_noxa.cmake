# The Noxa model: its corrections file.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/noxa_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/noxa_calibration.h
)
