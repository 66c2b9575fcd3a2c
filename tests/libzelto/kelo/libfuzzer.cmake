# The libFuzzer target of the LirvanKelo check and decoders (tests/fuzz/).
nimbulo_add_fuzzer(LirvanKelo SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_kelo.cpp)
