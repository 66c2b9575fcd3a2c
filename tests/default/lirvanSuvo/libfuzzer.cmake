# The libFuzzer target of the LirvanSuvo thermistor file (tests/fuzz/).
nimbulo_add_fuzzer(SuvoThermistor
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_suvo_thermistor.cpp ${CMAKE_SOURCE_DIR}/default/lirvanSuvo_tables.cpp
    ${CMAKE_SOURCE_DIR}/default/family/calibration_file.cpp
  LIBS Qt5::Core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/thermistor_seeds)
target_include_directories(fuzz_SuvoThermistor PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/default)
