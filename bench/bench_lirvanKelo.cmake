# LirvanKelo decoders at the head's top rate (128 lasers, dual return,
# 18,000 datagrams a second) on one core against a memcpy of their output.
nimbulo_add_bench(bench_lirvanKelo SOURCES bench_lirvanKelo.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
target_include_directories(bench_lirvanKelo PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/kelo)
# The stack: a parser run of a whole frame on the workers against one
# thread, and the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanKelo_stack SOURCES bench_lirvanKelo_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
