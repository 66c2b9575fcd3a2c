# The libFuzzer target of the LirvanBelk and LirvanArno checks and decoders (tests/fuzz/).
nimbulo_add_fuzzer(LirvanBelk SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_belk.cpp)
