# The FMCW decoder of both layouts on one core against a memcpy of its
# output; the stack's parser run of a whole frame at 10,000 packets a second
# on the workers against one thread, and its resident memory.
nimbulo_add_bench(bench_fmcw SOURCES bench_fmcw.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
# The decoder it replaced, kept with its identity test.
target_include_directories(bench_fmcw PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
