# Mavo decoders of every minor on one core against a memcpy of their output.
nimbulo_add_bench(bench_mavo SOURCES bench_mavo.cpp bench_shared_ratio.h
  LIBS zelto nimbulo-capture Qt5::Core)
target_include_directories(bench_mavo PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/mavo)
# The Mavo stack: a parser run of a whole frame at 10,000 and 20,000
# packets a second on the workers against one thread, and its resident memory.
nimbulo_add_bench(bench_mavo_stack SOURCES bench_mavo_stack.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
target_include_directories(bench_mavo_stack PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/mavo)
