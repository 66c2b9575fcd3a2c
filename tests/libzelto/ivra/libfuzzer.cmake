# The libFuzzer target of the LirvanIvra check and decoders (tests/fuzz/).
nimbulo_add_fuzzer(LirvanIvra SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_ivra.cpp)
