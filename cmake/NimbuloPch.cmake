# Precompiled headers shared by the test programs. Most of a test unit's
# compile time goes to parsing gtest, Qt and the family's headers; programs
# that see the same Qt modules (so the same definitions) reuse one
# precompiled header, made once by a small object target with their
# options. (The benchmarks name variables "slots", Qt's keyword macro, and
# spend their time optimising, not parsing: they go without.)
#
# GCC takes a precompiled header only when the unit's flags and
# definitions agree with it; otherwise it warns (-Winvalid-pch, which CMake
# adds) and reads the headers as text, which fails where the program lacks
# their include paths. A mismatch shows; it never changes what compiles.

option(NIMBULO_PCH "Share precompiled headers between the test programs" ON)

# The libraries whose usage requirements a target sees: its own libraries
# and, through them, their interface libraries (link-only ones do not
# carry definitions or include paths).
function(_nimbulo_usage_closure out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:" OR t MATCHES "^\\$<" OR t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(_aliased ${t} ALIASED_TARGET)
    if(_aliased)
      list(APPEND todo ${_aliased})
    endif()
    get_target_property(_iface ${t} INTERFACE_LINK_LIBRARIES)
    if(_iface)
      list(APPEND todo ${_iface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The Qt modules whose headers the shared headers hold: their definitions
# (QT_GUI_LIB, ...) change what the headers say, so a program reuses the
# header made for its own set of these. Other modules' definitions
# (QT_TESTLIB_LIB, QT_CONCURRENT_LIB, ...) are not read by these headers.
set(_nimbulo_pch_modules Core Gui Network Widgets Qml Quick)

# nimbulo_test_pch(<test> <libraries the test links>...)
function(nimbulo_test_pch name)
  # Under the sanitizers a unit's time goes to instrumenting it; the shared
  # header saved less there than it cost to make.
  if(NOT NIMBULO_PCH OR NIMBULO_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  _nimbulo_usage_closure(libs ${ARGN})
  set(qt "")
  foreach(m ${_nimbulo_pch_modules})
    if("Qt5::${m}" IN_LIST libs)
      list(APPEND qt ${m})
    endif()
  endforeach()
  string(REPLACE ";" "_" key "${qt}")
  set(host nimbulo_test_pch_${key})

  if(NOT TARGET ${host})
    # The project's headers that fit the modules: the decoders' need QtCore
    # only, the core's and the plug-in's family Gui and Network as well
    # (found through the core's include path; linking the plug-in would
    # bring QtConcurrent's definition, which not every program has, and a
    # header made with a definition the unit lacks is refused).
    set(own zelto Nimbulo-Core)
    set(family OFF)
    if("Gui" IN_LIST qt AND "Network" IN_LIST qt)
      set(family ON)
    endif()
    set(headers
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib>
      <cstring> <functional> <limits> <map> <memory> <mutex> <random> <set>
      <string> <thread> <utility> <vector>
      <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer>
      <QFile> <QFileInfo> <QJsonArray> <QJsonDocument> <QJsonObject> <QObject>
      <QProcess> <QSettings> <QString> <QStringList> <QTemporaryDir>
      <QTextStream> <QThread> <QTimer> <QUrl> <QVariant> <QVector>
      <zelto/time.h> <zelto/endian.h> <zelto/packet_record.h>
      <zelto/general_packet.h> <zelto/pcap_loader.h> <zelto/pcap_saver.h>
      <zelto/capture_writer.h> <zelto/recognisers.h> <zelto/lirvan_evro.h>)
    if("Gui" IN_LIST qt)
      list(APPEND headers <QMatrix4x4> <QVector3D> <QVector4D> <QImage> <QColor>)
    endif()
    if("Network" IN_LIST qt)
      list(APPEND headers <QHostAddress> <QTcpSocket> <QUdpSocket>)
    endif()
    if("Widgets" IN_LIST qt)
      list(APPEND headers <QApplication>)
    endif()
    if("Quick" IN_LIST qt)
      list(APPEND headers <QQmlEngine> <QQmlComponent> <QQuickItem> <QQuickWindow>)
    endif()
    if(family)
      # The core's headers open zelto::nimbulo, which would clash with
      # ::nimbulo in a decoder test's "using namespace zelto"; the family's
      # units see it anyway.
      list(APPEND headers <Core/source.h> <Core/category.h> <Core/registration.h>
        <Core/track_buffer.h> <Core/toggle.h> <Core/functor.h>
        <default/family/track.h> <default/family/producer.h>
        <default/family/parser.h> <default/family/pcd.h> <default/family/file_clip.h>
        <default/family/net_clip.h> <default/family/file_loader.h>
        <default/family/net_loader.h> <default/family/detecting_loader.h>
        <default/family/calibrated_frame_render_buffer.h>
        <default/corrections_retriever.h> <default/dorvo_protocol.h> <default/routing.h>)
    endif()
    list(TRANSFORM qt PREPEND Qt5::)

    set(anchor ${CMAKE_BINARY_DIR}/pch_anchor.cpp)
    if(NOT EXISTS ${anchor})
      file(WRITE ${anchor} "// Compiled with the shared precompiled header, so that it is made.\n")
    endif()
    add_library(${host} OBJECT ${anchor})
    target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock ${qt} ${own})
    # The test programs' own options (nimbulo_add_test).
    target_compile_options(${host} PRIVATE -Wno-subobject-linkage
      -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/= -O0)
    target_precompile_headers(${host} PRIVATE ${headers})
    # A precompiled header records the absolute paths of what it holds: one
    # cached from another checkout of the same sources (ccache's base_dir
    # makes their hashes agree) would name that checkout's headers, which
    # #pragma once then reads again here. Made here, never from the cache.
    set_target_properties(${host} PROPERTIES CXX_COMPILER_LAUNCHER "")
  endif()
  target_precompile_headers(${name} REUSE_FROM ${host})
endfunction()
