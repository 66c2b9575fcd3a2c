# The libFuzzer target of the LirvanDask calibration readers (tests/fuzz/).
nimbulo_add_fuzzer(DaskCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_dask_calibration.cpp ${CMAKE_SOURCE_DIR}/default/lirvanDask_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/lirvanDask_tables.cpp ${CMAKE_SOURCE_DIR}/default/family/channel_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp ${CMAKE_SOURCE_DIR}/default/data_paths.cpp
    ${CMAKE_SOURCE_DIR}/default/family/coordinate_transform.cpp
  LIBS zelto Qt5::Core Qt5::Gui
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_DaskCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
target_compile_definitions(fuzz_DaskCalibration PRIVATE NIMBULO_DEFAULT_LIBRARY)
