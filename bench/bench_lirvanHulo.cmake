# LirvanHulo decoders at the head's top rate (10,000 datagrams a second of
# 360 points, and a stress of 20,000): the 4.9 decoder on one core without
# and with loaded corrections (the adjust tables), against a memcpy of the
# same output bytes and against the decoder it replaced.
nimbulo_add_bench(bench_lirvanHulo_decode SOURCES bench_lirvanHulo_decode.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture)
# The decoder it replaced, kept with its identity test.
target_include_directories(bench_lirvanHulo_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
# The stack: a parser run of a turn on the workers against one thread at
# 10,000 and 20,000 datagrams a second, and the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanHulo_stack SOURCES bench_lirvanHulo_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
