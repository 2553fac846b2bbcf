/*
 * Turns raw 8-bit pixels into JPEG through TurboJPEG and into PNG through libpng's simplified API.
 * Both JPEG entry points go through one helper and differ only in pixel format and chroma
 * sampling, while PNG has its own path. Pixel counts are checked before a library reads the
 * buffer, and library failures become exceptions that carry the library's message. No state is
 * kept between calls.
 */
#include "image_encode.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel::tools::image_encode {

namespace {

std::vector<std::uint8_t> jpeg_of(const char* what, const std::vector<std::uint8_t>& pixels,
                                  std::uint32_t width, std::uint32_t height, int quality,
                                  TJPF format, TJSAMP sampling) {
  // Widening width first makes the product a std::size_t, so it doesn't wrap at 32 bits. A 640x480
  // RGB image needs 640 * 480 * 3 = 921600 bytes; a larger buffer passes and its tail is ignored.
  if (pixels.size() < static_cast<std::size_t>(width) * height * tjPixelSize[format]) {
    throw std::runtime_error(std::string(what) + ": too few pixels");
  }
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) throw std::runtime_error(std::string(what) + ": no compressor");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null, TurboJPEG allocates the buffer itself, so it has to go back through tjFree on
  // both paths. The pitch of 0 means packed rows.
  if (tjCompress2(handle.get(), pixels.data(), static_cast<int>(width), 0, static_cast<int>(height),
                  format, &out, &size, sampling, quality, 0) != 0) {
    tjFree(out);
    throw std::runtime_error(std::string(what) + ": " + tjGetErrorStr2(handle.get()));
  }
  std::vector<std::uint8_t> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

}  // namespace

std::vector<std::uint8_t> jpeg_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, int quality) {
  // 4:2:0 halves the chroma in both directions: 640x480 keeps 320x240 colour samples.
  return jpeg_of("jpeg_from_rgb", rgb, width, height, quality, TJPF_RGB, TJSAMP_420);
}

std::vector<std::uint8_t> jpeg_from_grey(const std::vector<std::uint8_t>& grey, std::uint32_t width,
                                         std::uint32_t height, int quality) {
  return jpeg_of("jpeg_from_grey", grey, width, height, quality, TJPF_GRAY, TJSAMP_GRAY);
}

std::vector<std::uint8_t> png_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                       std::uint32_t height) {
  if (rgb.size() < static_cast<std::size_t>(width) * height * 3) {
    throw std::runtime_error("png_from_rgb: too few pixels");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // A null buffer makes libpng only report the size needed, which then sizes the vector for the
  // real write.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_from_rgb: ") + image.message);
  }
  std::vector<std::uint8_t> png(size);
  if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_from_rgb: ") + image.message);
  }
  // The second call sets size to the bytes really written, so the vector is cut to that.
  png.resize(size);
  return png;
}

}  // namespace vantrel::tools::image_encode
