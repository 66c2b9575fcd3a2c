# The libFuzzer target of the LirvanFenn check and decoders (tests/fuzz/).
nimbulo_add_fuzzer(LirvanFenn SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_fenn.cpp)
