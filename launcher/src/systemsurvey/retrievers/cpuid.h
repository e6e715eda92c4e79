#pragma once

namespace systemsurvey {

// Executes CPUID with the leaf in EAX and 0 in ECX and stores EAX, EBX, ECX and EDX,
// in this order, into the four words. Off x86 the four words are 0.
void CpuID(unsigned int* registers, unsigned int leaf);

}
