# The libFuzzer target of the LirvanEvro check and decoder (tests/fuzz/).
nimbulo_add_fuzzer(LirvanEvro SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_evro.cpp)
