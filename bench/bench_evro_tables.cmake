# LirvanEvro point table: a parser run that also lists and sorts every
# drawn point of the frame, against the same run with the table off.
nimbulo_add_bench(bench_evro_tables SOURCES bench_evro_tables.cpp bench_evro_packets.h bench_shared_ratio.h
  LIBS Nimbulo-default Nimbulo-Core zelto Qt5::Core)
