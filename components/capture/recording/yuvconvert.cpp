#include "yuvconvert.h"

#include <QRect>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace tvx::capture {

namespace {

// Rows read from a file at a time: 120 KB at 1920 pixels.
constexpr int kBandRows = 16;

// The conversion of one pixel and of one 2x2 block's sums, which every path
// gives exactly: the vector path below computes the same integers.
inline uint8_t lumaOf(const uint8_t *bgrx) {
    return static_cast<uint8_t>(((66 * bgrx[2] + 129 * bgrx[1] + 25 * bgrx[0] + 128) >> 8) + 16);
}
inline uint8_t blueDifference(int r, int g, int b) {
    return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
}
inline uint8_t redDifference(int r, int g, int b) {
    return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
}

// Columns from..width of two rows.
void convertColumns(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                    uint8_t *v, int from, int width) {
    for (int x = from; x < width; ++x) {
        y0[x] = lumaOf(s0 + 4 * x);
        y1[x] = lumaOf(s1 + 4 * x);
    }
    for (int x = from / 2; x < width / 2; ++x) {
        const int b = s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4];
        const int g = s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5];
        const int r = s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6];
        u[x] = blueDifference(r, g, b);
        v[x] = redDifference(r, g, b);
    }
}

// Pixels the vector path takes at a time in each of two rows.
constexpr int kVectorPixels = 32;

// Luma of 8 pixels as 16-bit sums: 66 R + 129 G + 25 B split into
// (25 B + 100 G) + (66 R + 29 G), whose byte products stay below the
// saturation of the multiply-add; their sum fits 16 bits unsigned.
__attribute__((target("avx2"))) inline __m256i lumaTerms(__m256i pixels) {
    const __m256i spreadGreen =
        _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4, 5, 6,
                         5, 8, 9, 10, 9, 12, 13, 14, 13);
    const __m256i weights = _mm256_set1_epi32(25 | 100 << 8 | 66 << 16 | 29 << 24);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, spreadGreen), weights);
}

// 32 luma samples from 32 pixels in four vectors, in order.
__attribute__((target("avx2"))) inline void storeLuma(const __m256i *p, uint8_t *y) {
    // (sum + 128) >> 8, + 16, as one rounding shift of sum + 128 + (16 << 8).
    const __m256i bias = _mm256_set1_epi16(128 + (16 << 8));
    // hadd keeps the 128-bit halves apart: pixels 0-3, 8-11 | 4-7, 12-15.
    const __m256i a = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(lumaTerms(p[0]), lumaTerms(p[1])), bias), 8);
    const __m256i b = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(lumaTerms(p[2]), lumaTerms(p[3])), bias), 8);
    // Groups of four pixels: 0 8 16 24 | 4 12 20 28 after the pack.
    const __m256i packed = _mm256_packus_epi16(a, b);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(y),
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// U and V of the 2x2 blocks of 8 pixels in two rows, as 32-bit values:
// U0 U1 V0 V1 | U2 U3 V2 V3.
__attribute__((target("avx2"))) inline __m256i chromaOf(__m256i top, __m256i bottom) {
    // Each channel of two neighbours side by side, then summed: B G R X sums
    // of each pair of columns, 16 bits each.
    const __m256i pairChannels =
        _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                         7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sums =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairChannels), ones),
                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairChannels), ones));
    const __m256i uWeights = _mm256_set1_epi64x(int64_t{0} << 48 | int64_t{0xFFFF & -38} << 32 |
                                                int64_t{0xFFFF & -74} << 16 | 112);
    const __m256i vWeights = _mm256_set1_epi64x(int64_t{0} << 48 | int64_t{112} << 32 |
                                                int64_t{0xFFFF & -94} << 16 | (0xFFFF & -18));
    const __m256i uv =
        _mm256_hadd_epi32(_mm256_madd_epi16(sums, uWeights), _mm256_madd_epi16(sums, vWeights));
    // (sum + 512) >> 10, + 128, as one shift of sum + 512 + (128 << 10).
    return _mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(512 + (128 << 10))), 10);
}

// 16 U and 16 V samples from 32 pixels of two rows.
__attribute__((target("avx2"))) inline void storeChroma(const __m256i *top, const __m256i *bottom,
                                                        uint8_t *u, uint8_t *v) {
    // Blocks 0-3, 4-7, 8-11, 12-15, each vector U U V V | U U V V.
    const __m256i a = chromaOf(top[0], bottom[0]);
    const __m256i b = chromaOf(top[1], bottom[1]);
    const __m256i c = chromaOf(top[2], bottom[2]);
    const __m256i d = chromaOf(top[3], bottom[3]);
    // Bytes, in groups of four: U0U1V0V1 U4U5V4V5 U8U9V8V9 U12U13V12V13 |
    // U2U3V2V3 U6U7V6V7 ...; put in order of blocks, then U apart from V.
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    packed = _mm256_shuffle_epi8(packed, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10,
                                                          11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2,
                                                          3, 6, 7, 10, 11, 14, 15));
    // U0-7 V0-7 | U8-15 V8-15.
    packed = _mm256_permute4x64_epi64(packed, 0b11011000);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(v), _mm256_extracti128_si256(packed, 1));
}

__attribute__((target("avx2"))) void convertRowsAvx2(const FrameView &frame, uint8_t *y,
                                                     int yStride, uint8_t *u, int uStride,
                                                     uint8_t *v, int vStride) {
    const int width = frame.width;
    const int vectorWidth = width - width % kVectorPixels;
    for (int row = 0; row + 1 < frame.height; row += 2) {
        const uint8_t *s0 = frame.data + static_cast<ptrdiff_t>(row) * frame.stride;
        const uint8_t *s1 = s0 + frame.stride;
        uint8_t *y0 = y + static_cast<ptrdiff_t>(row) * yStride;
        uint8_t *y1 = y0 + yStride;
        uint8_t *uRow = u + static_cast<ptrdiff_t>(row / 2) * uStride;
        uint8_t *vRow = v + static_cast<ptrdiff_t>(row / 2) * vStride;
        for (int x = 0; x < vectorWidth; x += kVectorPixels) {
            __m256i top[4], bottom[4];
            for (int i = 0; i < 4; ++i) {
                top[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + 4 * x) + i);
                bottom[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + 4 * x) + i);
            }
            storeLuma(top, y0 + x);
            storeLuma(bottom, y1 + x);
            storeChroma(top, bottom, uRow + x / 2, vRow + x / 2);
        }
        convertColumns(s0, s1, y0, y1, uRow, vRow, vectorWidth, width);
    }
}

void convertRows(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                 uint8_t *v, int vStride) {
    for (int row = 0; row + 1 < frame.height; row += 2) {
        const uint8_t *s0 = frame.data + static_cast<ptrdiff_t>(row) * frame.stride;
        convertColumns(s0, s0 + frame.stride, y + static_cast<ptrdiff_t>(row) * yStride,
                       y + static_cast<ptrdiff_t>(row + 1) * yStride,
                       u + static_cast<ptrdiff_t>(row / 2) * uStride,
                       v + static_cast<ptrdiff_t>(row / 2) * vStride, 0, frame.width);
    }
}

void convertInMemory(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                     uint8_t *v, int vStride) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        convertRowsAvx2(frame, y, yStride, u, uStride, v, vStride);
    else
        convertRows(frame, y, yStride, u, uStride, v, vStride);
}

} // namespace

void bgrxToYuv420p(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                   uint8_t *v, int vStride) {
    if (frame.fd < 0) {
        convertInMemory(frame, y, yStride, u, uStride, v, vStride);
        return;
    }
    thread_local std::vector<uint8_t> band;
    // The file's own row stride: each band is one read.
    const int bandStride = frame.stride;
    band.resize(static_cast<size_t>(bandStride) * kBandRows);
    for (int row = 0; row < frame.height; row += kBandRows) {
        const int rows = std::min(kBandRows, frame.height - row);
        readRows(frame, row, rows, 0, frame.width, band.data(), bandStride);
        convertInMemory(FrameView{band.data(), frame.width, rows, bandStride},
                        y + static_cast<ptrdiff_t>(row) * yStride, yStride,
                        u + static_cast<ptrdiff_t>(row / 2) * uStride, uStride,
                        v + static_cast<ptrdiff_t>(row / 2) * vStride, vStride);
    }
}

YuvOverlay::YuvOverlay(const QImage &picture, QPoint at) : picture_(picture), at_(at) {}

void YuvOverlay::apply(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                       uint8_t *v, int vStride) {
    const QRect covered =
        QRect(at_, picture_.size()).intersected(QRect(0, 0, frame.width, frame.height));
    if (covered.isEmpty())
        return;
    // Whole 2x2 blocks: each chroma sample is the mean of one.
    const int left = covered.left() & ~1;
    const int top = covered.top() & ~1;
    const int width = std::min(frame.width, (covered.right() + 2) & ~1) - left;
    const int height = std::min(frame.height, (covered.bottom() + 2) & ~1) - top;
    blended_.resize(static_cast<size_t>(width) * height * 4);
    const FrameView area{blended_.data(), width, height, width * 4};
    readRows(frame, top, height, left, width, area.data, area.stride);
    blendPremultiplied(area, reinterpret_cast<const uint32_t *>(picture_.constBits()),
                       picture_.width(), picture_.height(),
                       static_cast<int>(picture_.bytesPerLine()), at_.x() - left, at_.y() - top);
    bgrxToYuv420p(area, y + static_cast<ptrdiff_t>(top) * yStride + left, yStride,
                  u + static_cast<ptrdiff_t>(top / 2) * uStride + left / 2, uStride,
                  v + static_cast<ptrdiff_t>(top / 2) * vStride + left / 2, vStride);
}

} // namespace tvx::capture
