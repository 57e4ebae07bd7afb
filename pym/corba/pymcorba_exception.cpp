#include "pym/corba/pymcorba_exception.h"

// Out of line so that each class has one home for its vtable and type info; handlers
// in other libraries must match the very same types.
pymcorba_exception::~pymcorba_exception() = default;
pymcorba_corbalayer_exception::~pymcorba_corbalayer_exception() = default;
pymcorba_paradigm_exception::~pymcorba_paradigm_exception() = default;
