# The libFuzzer target of the LirvanDask check and decoders (tests/fuzz/).
nimbulo_add_fuzzer(LirvanDask SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_lirvan_dask.cpp)
