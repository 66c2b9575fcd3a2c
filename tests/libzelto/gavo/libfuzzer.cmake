# The libFuzzer targets of the LirvanGavo check, detection and decoders, and
# of its corrections, channel configuration and firing-time readers
# (tests/fuzz/).
nimbulo_add_fuzzer(LirvanGavo SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_gavo.cpp)
nimbulo_add_fuzzer(LirvanGavoCalibration SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_gavo_corrections.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
