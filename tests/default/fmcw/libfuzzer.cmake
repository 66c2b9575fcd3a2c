# The libFuzzer target of the FMCW calibration readers (tests/fuzz/).
nimbulo_add_fuzzer(FmcwCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_fmcw_calibration.cpp ${CMAKE_SOURCE_DIR}/default/fmcw_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp
  LIBS zelto Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_FmcwCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
target_compile_definitions(fuzz_FmcwCalibration PRIVATE NIMBULO_DEFAULT_LIBRARY)
