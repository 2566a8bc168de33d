// TIFF files whose alpha is straight (not premultiplied).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel::tiff {

// Qt's TIFF reader hands an image whose first frame declares unassociated (straight) alpha to
// libtiff's premultiplying path, so colours of translucent pixels come back rounded and those
// of transparent pixels are lost. Marking the alpha sample "unspecified" instead makes the
// reader keep the stored bytes as they are, which is what straight alpha needs.
// Rewrites, in place, the first ExtraSamples value of the first frame from unassociated alpha
// (2) to unspecified (0); returns whether it did. Bytes that are not a well-formed TIFF header
// and directory are left alone.
bool mark_straight_alpha_unspecified(uint8_t* bytes, size_t n);

}  // namespace zel::tiff
