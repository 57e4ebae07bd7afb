// The C++ mapping of module ZARN (stubs, skeletons, Any support) as omniidl generates
// it in the build tree. Everything that talks to the Backplane includes this header.
#pragma once

#include "zarn_model.h"
#include "zarn_session.h"
