/* Linked the way Microsoft's linker links a host (lld-link, no MinGW
   runtime) against the kit's PagorinA.lib: it must bind to the DLL by ordinal
   and call through the standard Windows convention. Exits 0 when both calls
   answer as documented. */
__declspec(dllimport) const char* __stdcall ScnPaperSizeName(unsigned short value);
__declspec(dllimport) unsigned short __stdcall ScnPixelTypeFromName(const char* name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void mainCRTStartup(void) {
    const char* name = ScnPaperSizeName(54);
    int ok = name && name[0] == 'M' && name[1] == 'A' && ScnPixelTypeFromName("INFRARED") == 16;
    ExitProcess(ok ? 0 : 3);
}
