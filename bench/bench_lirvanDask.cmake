# LirvanDask stack at the head's top rate (128 x 2, dual return, 18,000
# datagrams a second at 600 rpm): the decoders on one core against a memcpy
# of their output, a parser run of a whole frame on the workers against one
# thread, and the resident memory of its stacks; generation 3.1 and the
# optical-centre correction also against their trigonometric first forms.
nimbulo_add_bench(bench_lirvanDask SOURCES bench_lirvanDask.cpp bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core)
target_include_directories(bench_lirvanDask PRIVATE ${CMAKE_SOURCE_DIR}/tests/libzelto/dask)
