# The libFuzzer target of the LirvanKelo calibration readers (tests/fuzz/).
nimbulo_add_fuzzer(KeloCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_kelo_calibration.cpp ${CMAKE_SOURCE_DIR}/default/family/hashed_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp ${CMAKE_SOURCE_DIR}/default/sha256_use.cpp
  LIBS Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_KeloCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
