# LirvanBelk stack at its heads' top rates (64 x 6 at 6,000 and 40 x 10 at
# 3,600 datagrams a second): the decoder on one core against a memcpy of
# its output, a parser run of a whole frame on the workers against one
# thread, and the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanBelk SOURCES bench_lirvanBelk.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core TBB::tbb)
# The decoder it replaced, kept with its identity test.
target_include_directories(bench_lirvanBelk PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
