#pragma once

// Marks a function whose loops decode many records: on x86-64 it is compiled
// twice, for AVX2 and for the baseline, and the loader picks the one the
// machine runs. The wider vectors do the same IEEE operations lane by lane
// (contraction into fused multiply-adds is off for the whole build), so both
// copies give the same bits.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define VEK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VEK_VECTOR_CLONES
#endif
