# LirvanIvra decoders at the array's top rate: one frame of every minor on
# one core, both calibration modes, against a memcpy of the same output.
nimbulo_add_bench(bench_lirvanIvra SOURCES bench_lirvanIvra.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
