# The libFuzzer target of the channel calibration files (corrections and
# firing times) every Lirvan head reads (tests/fuzz/).
nimbulo_add_fuzzer(ChannelCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_channel_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/channel_calibration.cpp ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp
    ${CMAKE_SOURCE_DIR}/default/data_paths.cpp
  LIBS Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_ChannelCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
