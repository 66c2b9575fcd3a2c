# The libFuzzer targets of the LirvanHulo check and decoders, and of its
# binary corrections and channel configuration readers (tests/fuzz/).
nimbulo_add_fuzzer(LirvanHulo SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_hulo.cpp)
nimbulo_add_fuzzer(LirvanHuloCorrections SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_hulo_corrections.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/corrections_seeds)
