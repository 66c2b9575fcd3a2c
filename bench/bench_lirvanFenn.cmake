# LirvanFenn decoders at the head's top rate (12,000 datagrams a second of
# 128 x 2 points): each version's decoder on one core, firing times off and
# on, against a memcpy of the same output bytes and against the decoders it
# replaced.
nimbulo_add_bench(bench_lirvanFenn_decode SOURCES bench_lirvanFenn_decode.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture)
# The decoders it replaced, kept with their identity test.
target_include_directories(bench_lirvanFenn_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
# The stack: a parser run of a turn on the workers against one thread, and
# the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanFenn_stack SOURCES bench_lirvanFenn_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
