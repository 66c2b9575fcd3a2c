# The libFuzzer target of the FMCW check and decoder (tests/fuzz/).
nimbulo_add_fuzzer(FMCW SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_fmcw.cpp)
