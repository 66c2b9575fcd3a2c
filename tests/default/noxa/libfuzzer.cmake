# The libFuzzer target of the Noxa and Obel corrections readers (tests/fuzz/).
nimbulo_add_fuzzer(PcapLineCalibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_pcap_line_calibration.cpp ${CMAKE_SOURCE_DIR}/default/noxa_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/obel_calibration.cpp ${CMAKE_SOURCE_DIR}/default/family/channel_calibration.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp ${CMAKE_SOURCE_DIR}/default/data_paths.cpp
  LIBS zelto Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/calibration_seeds)
target_include_directories(fuzz_PcapLineCalibration PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
target_compile_definitions(fuzz_PcapLineCalibration PRIVATE NIMBULO_DEFAULT_LIBRARY)
