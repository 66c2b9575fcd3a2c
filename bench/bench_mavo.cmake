# Mavo decoders of every minor on one core against a memcpy of their output.
nimbulo_add_bench(bench_mavo SOURCES bench_mavo.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
