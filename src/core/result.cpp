#include "core/result.h"

// Result and Error are header-only; this unit anchors the core library.
