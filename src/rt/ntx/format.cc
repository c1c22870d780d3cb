/*
 * Converts between a key size, the page layout it allows and the header bytes; the cursor relies
 * on the decoded geometry to bound its page reads.
 */
#include "rt/ntx/format.h"

#include <algorithm>
#include <cstring>

#include "rt/base/bytes.h"

namespace rt {

NtxGeometry NtxGeometryFor(size_t key_size) {
  NtxGeometry g;
  g.key_size = static_cast<uint16_t>(key_size);
  // Each item costs key_size + 10 bytes with its slot offset, and one extra is set aside for the
  // rightmost child: key size 10 gives 51 - 1 = 50, so half is 25.
  g.half = static_cast<uint16_t>((1020 / (key_size + 10) - 1) / 2);
  g.max_items = static_cast<uint16_t>(2 * g.half);
  return g;
}

void EncodeNtxHeader(const NtxGeometry& g, uint32_t root, std::string_view expr, uint8_t* h) {
  std::memset(h, 0, kNtxPage);
  Put16(h + kNtxSignatureAt, kNtxSignature);
  Put16(h + kNtxVersionAt, 1);
  Put32(h + kNtxRootAt, root);
  Put32(h + kNtxFreeAt, 0);
  Put16(h + kNtxItemSizeAt, static_cast<uint32_t>(g.item_size()));
  Put16(h + kNtxKeySizeAt, g.key_size);
  Put16(h + kNtxDecimalsAt, 0);
  Put16(h + kNtxMaxItemsAt, g.max_items);
  Put16(h + kNtxHalfAt, g.half);
  // A longer expression is cut, leaving the zeroed byte after it as the NUL.
  std::memcpy(h + kNtxExprAt, expr.data(), std::min(expr.size(), kNtxExprBytes));
}

// The outputs are overwritten even when the result is false.
bool NtxHeaderFits(const uint8_t* h, NtxGeometry* g, uint32_t* root) {
  uint16_t sig = Get16(h + kNtxSignatureAt);
  g->key_size = Get16(h + kNtxKeySizeAt);
  g->max_items = Get16(h + kNtxMaxItemsAt);
  g->half = Get16(h + kNtxHalfAt);
  *root = Get32(h + kNtxRootAt);
  return (sig == kNtxSignature || sig == 3 || sig == 7) && g->key_size != 0 && g->key_size <= kNtxMaxKey &&
         g->max_items != 0 && g->first_slot() + (g->max_items + 1u) * g->item_size() <= kNtxPage && *root != 0 &&
         *root % kNtxPage == 0;
}

}  // namespace rt
