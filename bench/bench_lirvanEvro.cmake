# LirvanEvro stack: the decoder on one core against a memcpy of its output,
# a parser run on the shared executor against one thread, the file scan
# against a bare libpcap loop, and one stack's resident memory.
nimbulo_add_bench(bench_evro_decode SOURCES bench_evro_decode.cpp bench_evro_packets.h bench_shared_ratio.h
  LIBS zelto)
nimbulo_add_bench(bench_evro_parser SOURCES bench_evro_parser.cpp bench_evro_packets.h bench_shared_ratio.h
  LIBS Nimbulo-default Nimbulo-Core zelto Qt5::Core TBB::tbb)
nimbulo_add_bench(bench_evro_scan SOURCES bench_evro_scan.cpp bench_evro_packets.h bench_shared_ratio.h bench_stack.h
  LIBS Nimbulo-default Nimbulo-Core zelto nimbulo-capture Qt5::Core PkgConfig::PCAP)
# LirvanEvro point table: a parser run that also lists and sorts every
# drawn point of the frame, against the same run with the table off.
nimbulo_add_bench(bench_evro_tables SOURCES bench_evro_tables.cpp bench_evro_packets.h bench_shared_ratio.h
  LIBS Nimbulo-default Nimbulo-Core zelto Qt5::Core)
