/* Reads the version resource of each file named, as Explorer and an
   installer read it (GetFileVersionInfoW, the first translation's strings),
   prints it, and checks it against the version and product given:

     version_probe <major.minor.patch> <product> <file>...

   The fixed part must hold major.minor.patch.0 as file and product version
   and the file's type (a DLL or a program, by its extension); the strings
   FileVersion and ProductVersion the version, ProductName the product,
   OriginalFilename the file's own name, and a description and a copyright.
   Exits 0 when every file holds them, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t* BaseName(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at; ++at) {
        if (*at == L'/' || *at == L'\\') name = at + 1;
    }
    return name;
}

static int EndsWith(const wchar_t* text, const wchar_t* end) {
    size_t length = wcslen(text), endLength = wcslen(end);
    return length >= endLength && _wcsicmp(text + length - endLength, end) == 0;
}

/* The string value NAME of the first translation, or null. */
static const wchar_t* StringValue(const void* block, const wchar_t* name) {
    struct Translation {
        WORD language, codePage;
    } * translation;
    UINT size = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &size) ||
        size < sizeof *translation)
        return NULL;
    wchar_t query[96];
    swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\%04x%04x\\%ls",
             translation->language, translation->codePage, name);
    wchar_t* value = NULL;
    if (!VerQueryValueW(block, query, (void**)&value, &size) || size == 0) return NULL;
    return value;
}

/* Checks one file; prints what it read and every mismatch. */
static int CheckFile(const wchar_t* path, DWORD versionMs, DWORD versionLs, const wchar_t* version,
                     const wchar_t* product) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        printf("%ls: no version resource (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
    void* block = malloc(size);
    if (!block || !GetFileVersionInfoW(path, 0, size, block)) {
        printf("%ls: the version resource cannot be read\n", path);
        free(block);
        return 0;
    }
    int ok = 1;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block, L"\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed ||
        fixed->dwSignature != VS_FFI_SIGNATURE) {
        printf("%ls: no fixed file information\n", path);
        ok = 0;
    } else {
        const DWORD type = EndsWith(path, L".dll") ? VFT_DLL : VFT_APP;
        printf("%ls: file %u.%u.%u.%u, product %u.%u.%u.%u, type %lu\n", path,
               HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
               HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
               HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
               (unsigned long)fixed->dwFileType);
        if (fixed->dwFileVersionMS != versionMs || fixed->dwFileVersionLS != versionLs ||
            fixed->dwProductVersionMS != versionMs || fixed->dwProductVersionLS != versionLs) {
            printf("  the fixed versions are not %ls.0\n", version);
            ok = 0;
        }
        if (fixed->dwFileType != type) {
            printf("  the file type is not %lu\n", (unsigned long)type);
            ok = 0;
        }
    }
    static const wchar_t* const names[] = {L"FileVersion",     L"ProductVersion",
                                           L"ProductName",     L"OriginalFilename",
                                           L"FileDescription", L"LegalCopyright"};
    const wchar_t* expected[] = {version, version, product, BaseName(path), NULL, NULL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const wchar_t* value = StringValue(block, names[i]);
        printf("  %ls: %ls\n", names[i], value ? value : L"(none)");
        if (!value || !value[0] || (expected[i] && wcscmp(value, expected[i]) != 0) ||
            (i == 5 && wcsncmp(value, L"Copyright ", 10) != 0)) {
            printf("  %ls is not as it should be\n", names[i]);
            ok = 0;
        }
    }
    free(block);
    return ok;
}

int wmain(int argc, wchar_t** argv) {
    unsigned major = 0, minor = 0, patch = 0;
    if (argc < 4 || swscanf(argv[1], L"%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "usage: version_probe <major.minor.patch> <product> <file>...\n");
        return 2;
    }
    const DWORD versionMs = MAKELONG(minor, major), versionLs = MAKELONG(0, patch);
    int ok = 1;
    for (int i = 3; i < argc; ++i) ok &= CheckFile(argv[i], versionMs, versionLs, argv[1], argv[2]);
    return ok ? 0 : 1;
}
