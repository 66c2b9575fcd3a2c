# LirvanIvra decoders at the array's top rate: one frame of every minor on
# one core, both calibration modes, against a memcpy of the same output; a
# parser run of a 7.4 frame (one and two echoes) on the workers against one
# thread, and the resident memory of its stacks.
nimbulo_add_bench(bench_lirvanIvra SOURCES bench_lirvanIvra.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
