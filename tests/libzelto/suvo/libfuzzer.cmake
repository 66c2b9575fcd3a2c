# The libFuzzer target of the LirvanSuvo checks and decoder (tests/fuzz/).
nimbulo_add_fuzzer(LirvanSuvo SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_suvo.cpp)
