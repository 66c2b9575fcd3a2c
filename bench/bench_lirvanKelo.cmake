# LirvanKelo decoders at the head's top rate (128 lasers, dual return,
# 18,000 datagrams a second) on one core against a memcpy of their output.
nimbulo_add_bench(bench_lirvanKelo SOURCES bench_lirvanKelo.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
