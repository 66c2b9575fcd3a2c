# The libFuzzer targets of the LirvanFenn check and decoders, and of its
# binary corrections reader (tests/fuzz/).
nimbulo_add_fuzzer(LirvanFenn SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_fenn.cpp)
nimbulo_add_fuzzer(LirvanFennCorrections SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_fenn_corrections.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/corrections_seeds)
