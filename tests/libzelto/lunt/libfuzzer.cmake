# The libFuzzer targets of the LirvanLunt check, frame rule and decoder, and
# of its corrections and binary firing-time readers (tests/fuzz/).
nimbulo_add_fuzzer(LirvanLunt SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_lunt.cpp)
nimbulo_add_fuzzer(LirvanLuntCalibration SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lunt_calibration.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
