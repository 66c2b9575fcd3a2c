# Point-cloud folder stack: one frame step (producer and parser) of a
# 1,000,000-point PLY file against reading the file's bytes, and the
# resident memory of a stack that plays the folder.
nimbulo_add_bench(bench_pcd SOURCES bench_pcd.cpp bench_shared_ratio.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
target_include_directories(bench_pcd PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
