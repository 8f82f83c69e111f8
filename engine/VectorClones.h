// Block loops that vectorise can carry a second build for processors with
// AVX2 (four doubles per instruction instead of SSE2's two), picked once when
// the program loads. Only AVX2 is enabled for that build, not fused
// multiply-add, so both builds compute exactly the same values. Where the
// toolchain cannot pick builds at load time (other compilers, non-ELF
// targets), there is only the baseline build; so under ThreadSanitizer, whose
// runtime is not up yet when the program's loader picks a build (it crashes).
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESK_UNDER_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(VESK_UNDER_THREAD_SANITIZER)
#define VESK_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define VESK_AVX2_CLONE
#endif
