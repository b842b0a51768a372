#pragma once
// The two picture kinds of the package: a plain RGB bitmap drawn locally and a PNG
// picture read from or written to a stream (libpng). Throws pix::Error for bytes that
// are not a valid PNG.
#include "PixExport.h"
#include "PixStreams.h"

#include <cstdint>
#include <vector>

namespace pix {

class TQrCode;

class PIX_API TBitmap {
public:
    TBitmap();
    TBitmap(int width, int height);  // every pixel white
    ~TBitmap();
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // RGB as 0xRRGGBB.
    std::uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t rgb);

private:
    // The QR drawing fills whole rows at once: a checked call per module costs more than
    // the rest of the drawing together.
    friend class TQrCode;
    std::uint32_t* scanLine(int y) { return m_pixels.data() + static_cast<size_t>(y) * m_width; }

    int m_width = 0, m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

class PIX_API TPngImage {
public:
    TPngImage();
    ~TPngImage();
    static TPngImage FromBitmap(const TBitmap& bitmap);
    bool Empty() const { return m_width == 0 || m_height == 0; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // RGBA as 0xRRGGBBAA.
    std::uint32_t Pixel(int x, int y) const;
    // Reads a PNG file's bytes from the stream's position.
    void LoadFromStream(TStream& stream);
    // Writes the picture in the PNG file format at the stream's position.
    void SaveToStream(TStream& stream) const;

private:
    int m_width = 0, m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

} // namespace pix
