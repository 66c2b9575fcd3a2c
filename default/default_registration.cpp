#include "default_registration.h"

#include <Core/registration.h>

extern "C" void regist_classes() {}
