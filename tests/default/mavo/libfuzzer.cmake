# The libFuzzer target of the Mavo calibration readers (tests/fuzz/).
nimbulo_add_fuzzer(MavoCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_mavo_calibration.cpp ${CMAKE_SOURCE_DIR}/default/mavo_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp ${CMAKE_SOURCE_DIR}/default/sha256_use.cpp
  LIBS zelto Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_MavoCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default
  ${CMAKE_SOURCE_DIR}/tests/libzelto/mavo)
target_compile_definitions(fuzz_MavoCalibration PRIVATE NIMBULO_DEFAULT_LIBRARY)
