# The libFuzzer target of the Mavo check and decoders (tests/fuzz/).
nimbulo_add_fuzzer(Mavo SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_mavo.cpp)
