// Block loops that vectorise can carry a second build for processors with
// AVX2 (four doubles per instruction instead of SSE2's two), picked once when
// the program loads. Only AVX2 is enabled for that build, not fused
// multiply-add, so both builds compute exactly the same values. Where the
// toolchain cannot pick builds at load time (other compilers, non-ELF
// targets), there is only the baseline build.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define VESK_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define VESK_AVX2_CLONE
#endif
