# Shared machinery: the point filter per point against a plain copy loop, and
# a parallel loop over a full packet ring against the same loop on one thread.
nimbulo_add_bench(bench_shared_filter SOURCES bench_shared_filter.cpp bench_shared_ratio.h
  LIBS Nimbulo-default)
nimbulo_add_bench(bench_shared_ring SOURCES bench_shared_ring.cpp bench_shared_ratio.h
  LIBS zelto Nimbulo-Core)
nimbulo_add_bench(bench_shared_file_clip SOURCES bench_shared_file_clip.cpp bench_shared_ratio.h
  LIBS Nimbulo-default)
