// Placeholder exports; the source handle is built next.
#include "pagorin.h"

extern "C" TW_UINT16 WINAPI ScnOpenSource(const TW_IDENTITY*, SourceHandle**) { return TWRC_FAILURE; }
extern "C" void WINAPI ScnCloseSource(SourceHandle*) {}
extern "C" unsigned char WINAPI ScnShowSetup(SourceHandle*) { return 0; }
extern "C" TW_UINT16 WINAPI ScnSetCapability(SourceHandle*, TW_UINT32, const void*) { return TWRC_FAILURE; }
