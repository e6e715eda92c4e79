/*
 * Wraps the compiler's CPUID intrinsic with subleaf 0; other architectures compile only the
 * zeroing branch.
 */
#include "systemsurvey/retrievers/cpuid.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace systemsurvey {

void CpuID(unsigned int* registers, unsigned int leaf)
{
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, 0, registers[0], registers[1], registers[2], registers[3]);
#else
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#endif
}

}
