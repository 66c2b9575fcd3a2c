# The LirvanKelo stack: its calibration files (the hashed corrections CSV and
# the firing times by operating section).
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family/hashed_calibration.cpp ${CMAKE_CURRENT_LIST_DIR}/family/hashed_calibration.h
)
# Its monitor and fault-message tables.
target_sources(Nimbulo-default PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lirvanKelo_tables.cpp ${CMAKE_CURRENT_LIST_DIR}/lirvanKelo_tables.h
)
