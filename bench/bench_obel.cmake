# The Obel stack: a parser run of a whole frame at 10,000 packets a second
# on the workers against one thread, and its resident memory.
nimbulo_add_bench(bench_obel_stack SOURCES bench_obel_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
