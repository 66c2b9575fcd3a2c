#pragma once

// Which thread runs what in a sensor stack, and which lock guards what.
// Every role in this folder keeps to it; docs/adding-a-sensor-model.md
// repeats it for a model's author.
//
// Threads
// - GUI thread: QML, every invokable and property, calibration imports and
//   their commits, switches and settings, the timeline. It runs the graphs
//   (CoreModel::runGraphs in app/): every graph is started on the executor
//   and the GUI thread waits in Executor::wait_for_all() until all have
//   finished, taking part in their tasks meanwhile and handling no event.
//   Every cursor step, the dropped-cursor timer's included, goes that way.
// - Graph workers (the executor's pool; the GUI thread too while it waits):
//   producers (the track walks its clips into the packet buffer) and
//   parsers (decode tasks in parallel, then the run's end). Signals they
//   emit reach GUI objects queued, so after the run; but a task the GUI
//   thread takes itself emits directly, so no task emits
//   renderStateChanged (the routing's slot for it re-runs producer and
//   parser at once).
// - Source threads, one per opened capture or stream (app/reception.cpp):
//   a file loader's scan (operator()), which appends profiles to its file
//   clip; a stream loader's operator() once per received datagram, which
//   records it and queues it.
// - Receive thread, one per stream loader: checks, times and frames the
//   queued datagrams and adds them to the stream clip (real-time priority).
// - Retriever threads (CorrectionsRetriever, the Dorvo pool): fetch
//   corrections over TCP; the result is queued to the GUI thread.
//
// Locks
// - frameMutex_ (PcapFrameRenderBufferBase::frameMutex()): the rings of
//   drawn vertices and points, the laser view, the point table's rows and
//   the status the parser reads from packets. Held by the parser for a run
//   and by whoever copies drawn data (vertex(), laserPoints(), the PCD and
//   point exports, the selection rebuild). Calibration is not guarded by
//   it for the decoder: it changes on the GUI thread between graph runs.
// - A file clip's mutex_: its profile, frame and field starts and slots;
//   its readerMutex_ (taken first): the playback reader, one replay or cut
//   at a time. Disk reads and the caller's sink run with mutex_ released.
// - A stream clip's mutex_: its window of datagrams and interval, between
//   the receive thread and the walks; a walk hands each datagram to the
//   sink under it (the bytes live in the window).
// - Neither lock is held while a signal is emitted or a file is written:
//   copy under the lock, release, then emit or write. A signal emitted
//   under a lock deadlocks a direct connection that takes it again.
//
// Views (the point table, the channel and monitor models) read the rings
// and rows without frameMutex_ on the GUI thread. That is sound only
// because the GUI thread is blocked while the graphs run: no parser writes
// while a view reads. Code that runs a parser outside runGraphs, or reads
// a view from another thread, must take frameMutex_.
