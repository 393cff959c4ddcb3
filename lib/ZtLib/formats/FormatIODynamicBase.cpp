// Incremental format interface: everything is inline or pure; this file keeps
// the class's vtable in one object file.
#include "formats/FormatIODynamicBase.h"
