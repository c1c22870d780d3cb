// The NTX index format: a B-tree of 1024-byte pages. Pure.
//
// Page 0 is the header: signature 6 (2 bytes), version counter (2), offset
// of the root page (4), of the first free page (4, 0 for none), item size
// K + 8 (2), key size K (2), decimals (2), most items a page M (2), half of
// it (2), the key expression, NUL ended (256), the unique flag (1), zeros
// to the end. A tree page: its item count n (2), then M + 1 offsets (2
// each) of its item slots, then the slots: an item is the left child's
// offset (4, 0 in a leaf), the record number (4) and the key (K). Item n
// holds only the rightmost child. Offsets in the file are byte offsets.
#ifndef QEM_RT_NTX_FORMAT_H_
#define QEM_RT_NTX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rt {

constexpr size_t kNtxPage = 1024;
constexpr size_t kNtxMaxKey = 256;
// The header's fields.
constexpr size_t kNtxSignatureAt = 0, kNtxVersionAt = 2, kNtxRootAt = 4, kNtxFreeAt = 8, kNtxItemSizeAt = 12,
                 kNtxKeySizeAt = 14, kNtxDecimalsAt = 16, kNtxMaxItemsAt = 18, kNtxHalfAt = 20, kNtxExprAt = 22;
constexpr size_t kNtxExprBytes = 255;  // then its NUL
constexpr uint16_t kNtxSignature = 6;
// An item: its left child, its record number, its key.
constexpr size_t kNtxChildAt = 0, kNtxRecnoAt = 4, kNtxKeyAt = 8;

// Items per page for a key size: M, and half of it.
struct NtxGeometry {
  uint16_t key_size, max_items, half;
  size_t item_size() const { return key_size + 8u; }
  size_t first_slot() const { return 2 + 2 * (max_items + 1u); }
};
NtxGeometry NtxGeometryFor(size_t key_size);

// The header page of an index of the geometry, its root at `root`.
void EncodeNtxHeader(const NtxGeometry& g, uint32_t root, std::string_view expr, uint8_t* page);

// Whether a header describes pages that its geometry fits; the header's
// signature is one of those readers know (6, or 3 and 7).
bool NtxHeaderFits(const uint8_t* page24, NtxGeometry* g, uint32_t* root);

}  // namespace rt

#endif  // QEM_RT_NTX_FORMAT_H_
