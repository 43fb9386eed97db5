// Every export removes its own arguments (the standard Windows convention)
// except ScnAcquire, whose caller removes them. Measured on the stack pointer
// around a call by ordinal, so a wrong convention cannot hide behind a
// compiler that restores the stack from its frame pointer.
#include <gtest/gtest.h>

#include <vector>

#include "pagorin.h"
#include "tests/support/source_manager_double.h"

namespace pagorin::test {
namespace {

// Pushes the words (last first), calls the function and answers how many
// bytes the callee removed from the stack.
int BytesRemovedByCallee(FARPROC function, const std::vector<DWORD>& words) {
    const DWORD* first = words.data();
    int count = static_cast<int>(words.size());
    int difference;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "movl %[count], %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%[first],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[function]\n\t"
        "movl %%esi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(difference)
        : [first] "r"(first), [count] "r"(count), [function] "r"(function)
        : "ecx", "edx", "esi", "memory", "cc");
    return count * 4 - difference;
}

struct ConventionCase {
    WORD ordinal;
    std::vector<DWORD> words;
    int removedByCallee;
};

class CallingConvention : public SourceManagerTest,
                          public testing::WithParamInterface<ConventionCase> {};

TEST_P(CallingConvention, CalleeRemovesItsArgumentsExceptForScnAcquire) {
    const ConventionCase& c = GetParam();
    HMODULE library = GetModuleHandleW(L"PagorinA.dll");
    ASSERT_NE(nullptr, library);
    FARPROC function = GetProcAddress(library, MAKEINTRESOURCEA(c.ordinal));
    ASSERT_NE(nullptr, function) << "ordinal " << c.ordinal;
    EXPECT_EQ(c.removedByCallee, BytesRemovedByCallee(function, c.words))
        << "ordinal " << c.ordinal;
}

const char kName[] = "BW";
const DWORD kNamePointer = reinterpret_cast<DWORD>(kName);

// Arguments chosen so that no call has an effect beyond its own result.
INSTANTIATE_TEST_SUITE_P(
    Exports, CallingConvention,
    testing::Values(ConventionCase{1, {0, 0, 0, 0, 0, 0, 1, 0, 2, 1}, 40}, ConventionCase{2, {}, 0},
                    ConventionCase{11, {kNamePointer}, 4}, ConventionCase{12, {0}, 4},
                    ConventionCase{13, {kNamePointer}, 4}, ConventionCase{14, {1}, 4},
                    ConventionCase{21, {0}, 4}, ConventionCase{22, {0, 0}, 8},
                    ConventionCase{23, {0}, 4}, ConventionCase{24, {0}, 4},
                    ConventionCase{25, {0, 0, 0}, 0}, ConventionCase{30, {0, 0, 0}, 12},
                    ConventionCase{31, {0}, 4}, ConventionCase{32, {0}, 4},
                    ConventionCase{33, {0, 0}, 8}, ConventionCase{34, {0, 0}, 8},
                    ConventionCase{35, {60000}, 4}));

}  // namespace
}  // namespace pagorin::test
