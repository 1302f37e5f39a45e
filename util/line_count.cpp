/*
 * Counts line-feed bytes. When SSE2 is available, whole 16-byte blocks are compared at once; a
 * byte-by-byte loop then handles the tail, or the whole text without SSE2.
 */
#include "util/line_count.hpp"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorv::util {

std::uint64_t count_newlines(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::uint64_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        // Byte counters hold at most 255 matches before they are summed.
        __m128i acc = zero;
        // At most 255 blocks per pass keep each lane's byte counter from wrapping. For example,
        // 5000 bytes make 312 blocks: one pass of 255, one of 57, then an 8-byte tail.
        const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // A matching lane compares to 0xFF, that is minus one, so subtracting the result adds
            // one to that lane.
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
        }
        // Summing absolute differences against zero adds each half's eight byte counters into a
        // 64-bit lane; the two lanes are added below.
        const __m128i sums = _mm_sad_epu8(acc, zero);
        count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < n; ++i) count += s[i] == '\n';
    return count;
}

}  // namespace zorv::util
