# LirvanSuvo stack at the head's top rate: the decoder on one core against
# a memcpy of its output, a parser run of a whole 0.6 s period on the
# workers against one thread, and the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanSuvo SOURCES bench_lirvanSuvo.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
# The decoder it replaced, kept with its identity test.
target_include_directories(bench_lirvanSuvo PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
