# The libFuzzer target of the LirvanIvra calibration readers (tests/fuzz/).
nimbulo_add_fuzzer(IvraCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_ivra_calibration.cpp ${CMAKE_SOURCE_DIR}/default/lirvanIvra_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp ${CMAKE_SOURCE_DIR}/default/data_paths.cpp
    ${CMAKE_SOURCE_DIR}/default/sha256_use.cpp
  LIBS Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_IvraCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
