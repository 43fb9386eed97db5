// Placeholder export; the acquisition is built next.
#include "pagorin.h"

extern "C" int __cdecl ScnAcquire(SourceHandle*, const char*, int, ...) { return 0; }
