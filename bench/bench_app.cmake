# The program's resident memory with one capture of each model open
# (run under X, one model per process: see the source).
nimbulo_add_bench(bench_app_memory SOURCES bench_app_memory.cpp bench_stack.h
  LIBS nimbulo_app Nimbulo-Core zelto nimbulo-capture Qt5::Widgets Qt5::QuickControls2)
add_dependencies(bench_app_memory Nimbulo-default nimbulo_data nimbulo_font)
target_include_directories(bench_app_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/libzelto)
