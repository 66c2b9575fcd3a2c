#pragma once

#include <QtGlobal>

// The plug-in's entry: registers every processing-node class by class name.
extern "C" Q_DECL_EXPORT void regist_classes();
