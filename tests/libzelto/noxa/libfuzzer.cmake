# The libFuzzer target of the Noxa check and decoder (tests/fuzz/).
nimbulo_add_fuzzer(Noxa SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_noxa.cpp)
