# The libFuzzer target of the PLY reader (tests/fuzz/), seeded with small
# files of each format.
nimbulo_add_fuzzer(PlyReader SOURCES ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_ply_reader.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds)
