# The libFuzzer target of the Obel check and decoder (tests/fuzz/).
nimbulo_add_fuzzer(Obel SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_obel.cpp)
