/*
 * Holds images as flat row-major pixel vectors and converts them to and from PNG through libpng's
 * simplified memory API. TBitmap keeps 0xRRGGBB values, starts all white and masks off the top
 * byte on writes. TPngImage keeps 0xRRGGBBAA values. FromBitmap bridges the two by shifting each
 * colour up a byte and setting full opacity, after which SaveToStream can encode the result. Each
 * pixel accessor checks its bounds and throws pix::Error instead of indexing out of range.
 */
#include "PixGraphics.h"

#include "PixErrors.h"
#include "uLibUtils.h"

#include <png.h>

#include <cstring>

namespace pix {

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int width, int height)
    : m_width(width), m_height(height),
      m_pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFFFFFu)
{
}
TBitmap::~TBitmap() = default;

std::uint32_t TBitmap::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw Error("Coordenada fora da imagem.");
    // Row-major layout: pixel (x, y) sits at y * width + x, so (2, 1) in a 4-wide image is index
    // 6.
    return m_pixels[static_cast<size_t>(y) * m_width + x];
}

void TBitmap::SetPixel(int x, int y, std::uint32_t rgb)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw Error("Coordenada fora da imagem.");
    m_pixels[static_cast<size_t>(y) * m_width + x] = rgb & 0xFFFFFFu;
}

TPngImage::TPngImage() = default;
TPngImage::~TPngImage() = default;

TPngImage TPngImage::FromBitmap(const TBitmap& bitmap)
{
    TPngImage image;
    image.m_width = bitmap.Width();
    image.m_height = bitmap.Height();
    image.m_pixels.reserve(static_cast<size_t>(image.m_width) * image.m_height);
    for (int y = 0; y < image.m_height; ++y)
        for (int x = 0; x < image.m_width; ++x)
            image.m_pixels.push_back((bitmap.Pixel(x, y) << 8) | 0xFFu);
    return image;
}

std::uint32_t TPngImage::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw Error("Coordenada fora da imagem.");
    return m_pixels[static_cast<size_t>(y) * m_width + x];
}

// libpng's simplified API reads and writes whole images from memory and reports
// failures through the image's message instead of longjmp.
void TPngImage::LoadFromStream(TStream& stream)
{
    // Reads from the stream's current position to its end; the resize trims the string to what
    // Read actually delivered.
    std::string bytes(stream.Size() - std::min(stream.Size(), stream.Position()), '\0');
    bytes.resize(stream.Read(bytes.data(), bytes.size()));

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // begin_read parses only the header, so width and height are known before any pixel memory is
    // committed.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw Error("Imagem PNG inválida.", image.message);
    // The size comes from the file's header: a few hundred kilobytes can declare gigabytes.
    const std::uint64_t maxPixels = GetUtilSettings().maxPngPixels;
    // The product is taken in 64 bits, so two 32-bit dimensions cannot overflow before the
    // comparison.
    if (static_cast<std::uint64_t>(image.width) * image.height > maxPixels) {
        png_image_free(&image);
        throw Error("Imagem PNG grande demais: " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " pixels (o máximo é " + std::to_string(maxPixels) + " pixels).");
    }
    // Asking for RGBA makes libpng convert any source colour type, and PNG_IMAGE_SIZE then comes
    // to width * height * 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw Error("Imagem PNG inválida.", message);
    }
    m_width = static_cast<int>(image.width);
    m_height = static_cast<int>(image.height);
    m_pixels.resize(static_cast<size_t>(m_width) * m_height);
    // Packs each R, G, B, A byte quartet into one 0xRRGGBBAA value, the same layout FromBitmap
    // produces.
    for (size_t i = 0; i < m_pixels.size(); ++i)
        m_pixels[i] = (std::uint32_t(buffer[4 * i]) << 24) | (std::uint32_t(buffer[4 * i + 1]) << 16) |
                      (std::uint32_t(buffer[4 * i + 2]) << 8) | buffer[4 * i + 3];
}

void TPngImage::SaveToStream(TStream& stream) const
{
    // An image with no pixels is refused before libpng sees it.
    if (Empty())
        throw Error("Imagem vazia.");
    std::vector<unsigned char> rgba(m_pixels.size() * 4);
    for (size_t i = 0; i < m_pixels.size(); ++i) {
        rgba[4 * i] = static_cast<unsigned char>(m_pixels[i] >> 24);
        rgba[4 * i + 1] = static_cast<unsigned char>(m_pixels[i] >> 16);
        rgba[4 * i + 2] = static_cast<unsigned char>(m_pixels[i] >> 8);
        rgba[4 * i + 3] = static_cast<unsigned char>(m_pixels[i]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(m_width);
    image.height = static_cast<png_uint_32>(m_height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The encoder is called twice: with a null buffer libpng only reports the encoded size in
    // size, and the second call fills a buffer of exactly that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        throw Error("Não foi possível gravar a imagem PNG.", image.message);
    std::vector<unsigned char> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
        throw Error("Não foi possível gravar a imagem PNG.", image.message);
    stream.Write(png.data(), size);
}

} // namespace pix
